// The onboarding window in chromium, against the preview backend: the
// steps, what each button sends, and the try-out dictation.
import { describe, expect, inject, it } from "vitest";
import { pageForEachTest, seriousFindings } from "./page";

const page = pageForEachTest({ viewport: { width: 900, height: 760 } });

type Call = { cmd: string; args: Record<string, unknown> };
const calls = () => page.evaluate(() => (window as unknown as { __norvMock: { calls: Call[] } }).__norvMock.calls);
const sent = async () => (await calls()).map((call) => call.cmd).filter((cmd) => cmd !== "get_snapshot");
const mock = (name: string, patch: object) =>
  page.evaluate(([hook, value]) => (window as unknown as Record<string, Record<string, (p: object) => void>>).__norvMock[hook as string]!(value as object), [name, patch] as const);

async function openOnboarding(): Promise<void> {
  await page.goto(new URL("/?window=onboarding", inject("previewUrl")).href);
  await page.getByRole("heading", { name: "Welcome to norv" }).waitFor();
}

const setup = () => page.getByRole("navigation", { name: "Setup" });
const stepStates = () => setup().locator("li[data-step]").evaluateAll((rows) => rows.map((row) => `${row.getAttribute("data-step")}:${row.getAttribute("data-state")}`));

describe("onboarding window", () => {
  it("walks through the steps; the step list only goes back to steps already reached", async () => {
    await openOnboarding();
    expect(await stepStates()).toEqual(["welcome:current", "microphone:open", "dictation:open"]);
    await setup().getByRole("button", { name: /Try one dictation/ }).click();
    expect(await page.getByRole("heading", { name: "Welcome to norv", level: 1 }).count()).toBe(1);

    await page.getByRole("button", { name: "Let's go" }).click();
    // The model is there already: nothing to prepare.
    expect(await sent()).not.toContain("prepare_model");
    const checklist = page.getByRole("region", { name: "Ready to record" });
    await checklist.getByText("Microphone ready: Built-in microphone").waitFor();
    expect(await checklist.textContent()).toContain("Transcription ready");
    await page.getByRole("button", { name: "Continue" }).click();
    expect(await stepStates()).toEqual(["welcome:done", "microphone:done", "dictation:current"]);

    await setup().getByRole("button", { name: /Welcome/ }).click();
    expect(await stepStates()).toEqual(["welcome:current", "microphone:done", "dictation:open"]);
    await setup().getByRole("button", { name: /Try one dictation/ }).click();
    await page.getByRole("heading", { name: "Try one dictation" }).waitFor();
  });

  it("runs the recording test and shows both tracks' levels", async () => {
    await openOnboarding();
    await page.getByRole("button", { name: "Let's go" }).click();
    const checklist = page.getByRole("region", { name: "Ready to record" });
    await checklist.getByRole("button", { name: "Test" }).click();
    await checklist.getByText("Testing — norv plays a short sound and listens…").waitFor();
    await checklist.getByText("Test recording passed").waitFor();
    expect(await page.getByRole("meter", { name: "Microphone" }).getAttribute("aria-valuenow")).toBe(String(Math.round(((20 * Math.log10(0.42) + 60) / 60) * 100)));
    expect(await page.getByRole("meter", { name: "System audio" }).getAttribute("aria-valuetext")).toBe("✓");
    expect(await page.evaluate(() => localStorage.getItem("norv.systemAudioTestPassed"))).toBe("1");
    expect((await sent()).filter((cmd) => cmd === "run_recording_self_test")).toHaveLength(1);
  });

  it("re-applies the shortcuts when dictation is on, then lets the user try it", async () => {
    await openOnboarding();
    await page.getByRole("button", { name: "Let's go" }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("button", { name: "Turn on dictation" }).click();
    const field = page.getByRole("textbox", { name: "Your dictation" });
    await field.waitFor();
    expect(await sent()).toContain("retry_quick_note_shortcut");
    expect(await sent()).not.toContain("update_settings");
    expect(await page.getByTestId("dictation-keys").locator("kbd").allTextContents()).toEqual(["Ctrl", "Alt", "X"]);

    await page.getByRole("button", { name: "Start dictation hands-free" }).click();
    await page.getByRole("button", { name: "Stop dictation" }).click();
    await page.getByText("Listening back…").waitFor();
    expect((await sent()).filter((cmd) => cmd === "toggle_dictation")).toHaveLength(2);
    // Any word in the field counts once no dictation runs.
    await field.fill("Send the offer");
    await page.getByText("✓ That worked.").waitFor();

    await mock("dictation", { hotkey: { status: "unavailable" } });
    await page.getByText("⚠ The shortcut isn't available right now — use the button.").waitFor();
  });

  it("saves dictation on when it was off", async () => {
    await openOnboarding();
    await mock("setting", { enableDictation: false });
    await page.getByRole("button", { name: "Let's go" }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("button", { name: "Turn on dictation" }).click();
    await page.getByRole("textbox", { name: "Your dictation" }).waitFor();
    const saved = (await calls()).filter((call) => call.cmd === "update_settings");
    expect(saved).toHaveLength(1);
    expect((saved[0]!.args.settings as Record<string, unknown>).enableDictation).toBe(true);
    expect(await sent()).not.toContain("retry_quick_note_shortcut");
  });

  it("skips at once with complete_onboarding, sending it only once, and closes with dismiss_onboarding", async () => {
    await openOnboarding();
    const skip = page.getByRole("button", { name: "Skip" });
    await skip.click();
    await skip.click({ force: true }).catch(() => {});
    await expect.poll(() => calls().then((list) => list.filter((call) => call.cmd === "complete_onboarding"))).toEqual([
      { cmd: "complete_onboarding", args: { startRecording: false } },
    ]);
    expect(await skip.isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Close" }).click();
    await expect.poll(sent).toContain("dismiss_onboarding");
  });

  it.each(["dark", "light"] as const)("has no serious or critical axe findings in %s theme on any step", async (scheme) => {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
    await openOnboarding();
    expect(await seriousFindings(page)).toEqual([]);
    await page.getByRole("button", { name: "Let's go" }).click();
    await page.getByText("Microphone ready: Built-in microphone").waitFor();
    expect(await seriousFindings(page)).toEqual([]);
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("button", { name: "Turn on dictation" }).click();
    await page.getByRole("textbox", { name: "Your dictation" }).waitFor();
    expect(await seriousFindings(page)).toEqual([]);
  });
});
