// Settings panes in chromium on the preview backend: built-in model
// downloads (progress, cancel, failure, leaving the pane), stricter
// retention asking first, a refused settings save, webhooks, and axe.
import { describe, expect, inject, it } from "vitest";
import { pageForEachTest, seriousFindings } from "./page";

const page = pageForEachTest({ viewport: { width: 1100, height: 900 }, locale: "en-US" });

const open = async (query: string) => {
  await page.goto(new URL(`/tests/pages/panes/index.html?${query}`, inject("previewUrl")).href);
  await page.locator("main h2").first().waitFor();
};
// Waits that fail with the step's name instead of the test's time-out.
const soon = { timeout: 8000 };
const calls = (command: string) =>
  page.evaluate(
    (name) => (window as unknown as { __norvMock: { calls: { cmd: string; args: unknown }[] } }).__norvMock.calls.filter((c) => c.cmd === name).map((c) => c.args),
    command,
  );
const row = (id: string) => page.locator(`[data-settings-row="${id}"]`);
const builtIn = () => page.locator(".bd-settings-row", { hasText: "Qwen3.5 2B" });

describe("built-in model downloads", () => {
  it("shows the progress and ends ready", async () => {
    await open("pane=models");
    await builtIn().getByRole("button", { name: "Download" }).click();
    await builtIn().getByText(/^Loading … (25|50|75) %$/).waitFor();
    await expect.poll(() => row("search-model").getByRole("button", { name: "Download" }).isDisabled()).toBe(true);
    await builtIn().getByText("Ready").waitFor();
    const [install] = (await calls("install_local_ai_model")) as Array<{ modelId: string; requestId: string }>;
    expect(install!.modelId).toBe("qwen3.5-2b");
    expect(await row("search-model").getByRole("button", { name: "Download" }).isDisabled()).toBe(false);
  });

  it("cancels with the request id and offers to resume", async () => {
    await open("pane=models");
    await builtIn().getByRole("button", { name: "Download" }).click();
    await builtIn().getByText(/^Loading … (25|50|75) %$/).waitFor();
    await builtIn().getByRole("button", { name: "Cancel" }).click();
    await page.getByText("⚠ Download cancelled.").waitFor();
    await builtIn().getByText(/Partial downloads resume when you retry\.$/).waitFor();
    const [install] = (await calls("install_local_ai_model")) as Array<{ requestId: string }>;
    expect(await calls("cancel_local_ai_download")).toEqual([{ requestId: install!.requestId }]);
  });

  it("shows a failed download under the section", async () => {
    await open("pane=models&download=fail");
    await builtIn().getByRole("button", { name: "Download" }).click();
    await page.getByText("⚠ The download server did not answer.").waitFor();
    await builtIn().getByRole("button", { name: "Download" }).waitFor();
  });

  it("cancels a running download when the pane is left", async () => {
    await open("pane=models");
    await builtIn().getByRole("button", { name: "Download" }).click();
    await builtIn().getByText(/^Loading … (25|50|75) %$/).waitFor();
    await page.getByRole("button", { name: "none" }).click();
    await expect.poll(async () => (await calls("cancel_local_ai_download")).length).toBe(1);
    await page.getByRole("button", { name: "models" }).click();
    await builtIn().getByText(/Partial downloads resume when you retry\.$/).waitFor();
  });
});

describe("retention", () => {
  it("asks before a stricter audio limit; declining keeps Never and saves nothing", async () => {
    await open("pane=retention");
    await row("audio-retention").getByRole("button").click();
    await page.getByRole("menuitemradio", { name: "30 days" }).click();
    const dialog = page.getByRole("alertdialog");
    await dialog.getByText("Delete audio after 30 days?").waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await expect.poll(() => row("audio-retention").getByRole("button").textContent()).toContain("Never");
    expect(await calls("update_settings")).toEqual([]);

    await row("audio-retention").getByRole("button").click();
    await page.getByRole("menuitemradio", { name: "30 days" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete older audio" }).click();
    await expect.poll(async () => ((await calls("update_settings")) as Array<{ settings: Record<string, unknown> }>).map((c) => c.settings.audioRetentionDays)).toEqual([30]);
    await page.getByText("Saved automatically").waitFor();
  });

  it("shows a refused save and the stored value again", async () => {
    await open("pane=retention&saveFail=1");
    const keep = page.getByRole("switch", { name: "Keep a short clip per speaker" });
    expect(await keep.getAttribute("aria-checked", soon)).toBe("true");
    await keep.click(soon);
    await page.getByText("Not saved").waitFor(soon);
    await expect.poll(() => keep.getAttribute("aria-checked")).toBe("true");
  });
});

describe("webhooks", () => {
  it("saves only a public https address and lists the webhook", async () => {
    await open("pane=webhooks");
    await page.getByRole("button", { name: "Add webhook" }).click(soon);
    await page.getByRole("textbox", { name: "Name" }).fill("n8n", soon);
    await page.locator("label", { hasText: "Meeting Completed" }).click(soon);
    const address = page.getByRole("textbox", { name: "Address" });
    await address.fill("https://printer.local/hook", soon);
    await address.blur(soon);
    await page.getByText("Enter a name, a public https:// URL and at least one event — then the webhook is saved.").waitFor(soon);
    expect(await calls("save_webhook")).toEqual([]);
    await address.fill("https://hooks.example.com/n8n");
    await address.blur();
    await page.getByRole("heading", { name: "Edit webhook" }).waitFor(soon);
    await page.locator("button", { hasText: "https://hooks.example.com/n8n" }).waitFor(soon);
    expect(await calls("save_webhook")).toHaveLength(1);
  });
});

// Disabled rows are dimmed on purpose; inactive controls are exempt from contrast.
const dimmedRows = { exclude: [".bd-settings-row.opacity-40"] };

describe("accessibility", () => {
  it.each(["models", "summary", "retention", "reset", "webhooks"])("the %s pane has no serious or critical axe findings", async (pane) => {
    await open(`pane=${pane}`);
    await page.waitForLoadState("networkidle");
    expect(await seriousFindings(page, dimmedRows)).toEqual([]);
  });
});
