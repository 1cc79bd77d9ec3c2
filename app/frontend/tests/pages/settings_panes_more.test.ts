// More settings panes in chromium on the preview backend, with the page's
// clock faked where the pane counts time: the template editor's save pause,
// the QR code's countdown and the phone pairing, a cloud backend switch with
// its key, and the MCP clients.
import { describe, expect, inject, it } from "vitest";
import { pageForEachTest } from "./page";

const page = pageForEachTest({ viewport: { width: 1100, height: 900 }, locale: "en-US" });

const soon = { timeout: 8000 };
const goto = (query: string) => page.goto(new URL(`/tests/pages/panes/index.html?${query}`, inject("previewUrl")).href);
const calls = (command: string) =>
  page.evaluate(
    (name) => (window as unknown as { __norvMock: { calls: { cmd: string; args: unknown }[] } }).__norvMock.calls.filter((c) => c.cmd === name).map((c) => c.args),
    command,
  );

describe("the template editor", () => {
  it("saves once after a 600 ms pause in typing, and at once when a field is left", async () => {
    await page.clock.install();
    await goto("pane=templates");
    const name = page.getByRole("textbox", { name: /^Name/ });
    await name.waitFor(soon);
    await page.getByText("Saved once it has a name").waitFor(soon);
    await page.clock.pauseAt(Date.now() + 60_000);
    await name.pressSequentially("Retro");
    await page.clock.runFor(500);
    await name.pressSequentially(" weekly");
    await page.clock.runFor(550);
    expect(await calls("save_custom_template")).toEqual([]);
    await page.clock.runFor(100);
    await expect.poll(async () => (await calls("save_custom_template")).length).toBe(1);
    expect(((await calls("save_custom_template"))[0] as { template: { name: string } }).template.name).toBe("Retro weekly");

    const heading = page.getByRole("textbox", { name: "Heading of section 1" });
    await heading.fill("Went well");
    await heading.blur();
    await page.clock.runFor(20);
    await expect.poll(async () => (await calls("save_custom_template")).length).toBe(2);
    await page.clock.runFor(1000);
    expect((await calls("save_custom_template")).length).toBe(2);
  });
});

describe("the companion pane", () => {
  it("counts the QR code down each second and switches to the paired phone", async () => {
    await page.clock.install();
    await goto("pane=companion&pairAfter=3");
    await page.getByRole("button", { name: "Pair a phone …" }).click(soon);
    await page.getByText("Valid for 10:00").waitFor(soon);
    await page.clock.pauseAt(Date.now() + 100);
    const shown = page.getByText(/^Valid for \d+:\d\d$/);
    const seconds = async () => {
      const [minutes, rest] = (await shown.textContent())!.replace("Valid for ", "").split(":");
      return Number(minutes) * 60 + Number(rest);
    };
    const before = await seconds();
    await page.clock.runFor(1000);
    await expect.poll(seconds).toBe(before - 1);
    await page.clock.runFor(1000);
    await expect.poll(seconds).toBe(before - 2);
    await page.clock.runFor(3000);
    await page.getByText("Paired with Pixel 9").waitFor(soon);
    await page.getByText("4711", { exact: true }).waitFor(soon);
    await page.getByRole("button", { name: "Done" }).click(soon);
    await page.getByText(/^Last connected .* · Code 4711$/).waitFor(soon);
  });
});

describe("the summary pane", () => {
  it("asks before sending transcripts to Anthropic and stores the key without showing it", async () => {
    await goto("pane=summary");
    await page.getByRole("radio", { name: /Claude Haiku 4\.5/ }).click(soon);
    const dialog = page.getByRole("alertdialog");
    await dialog.getByText("Switch to Claude Haiku 4.5?").waitFor(soon);
    await dialog.getByRole("button", { name: "Switch" }).click(soon);
    await expect.poll(async () => ((await calls("update_settings")) as Array<{ settings: { backend: string } }>).map((c) => c.settings.backend)).toEqual(["cloud"]);
    const key = page.getByLabel("Anthropic API key");
    await key.fill("sk-ant-secret", soon);
    await page.getByRole("button", { name: "Save", exact: true }).click(soon);
    await expect.poll(() => calls("set_secret")).toEqual([{ kind: "anthropic", value: "sk-ant-secret" }]);
    await expect.poll(() => key.inputValue()).toBe("");
    expect(await page.content()).not.toContain("sk-ant-secret");
  });
});

describe("the MCP pane", () => {
  it("adds the server to a client and reloads the list", async () => {
    await goto("pane=mcp");
    const cursor = page.locator('[data-settings-row="mcp-cursor"]');
    await cursor.getByRole("button", { name: "Add" }).click(soon);
    await expect.poll(() => calls("install_mcp")).toEqual([{ client: "cursor" }]);
    await expect.poll(async () => (await calls("mcp_status")).length).toBe(2);
  });
});
