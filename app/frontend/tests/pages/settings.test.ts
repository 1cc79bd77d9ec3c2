import { describe, expect, inject, it } from "vitest";
import { pageForEachTest, seriousFindings } from "./page";

const page = pageForEachTest();

type Mock = { calls: Array<{ cmd: string; args: Record<string, any> }>; failSettingsSaves(count: number): void };
const open = (query: string) => page.goto(new URL(query, inject("previewUrl")).href);
const saves = () =>
  page.evaluate(() =>
    (window as unknown as { __norvMock: Mock }).__norvMock.calls.filter((call) => call.cmd === "update_settings").map((call) => call.args.settings),
  );
const sheet = () => page.getByTestId("settings-sheet");
const saveLine = () => page.locator(".bd-settings-pane .bd-autosave");

describe("the settings sheet in the page", () => {
  it.each([
    ["?settings=privacy", "retention", "Retention"],
    ["?settings=dictation", "notes", "Notes & dictation"],
    ["?settings=focus", "transcription", "Transcription"],
    ["?settings=nowhere", "general", "General"],
    ["?settings=companion&companion=off", "general", "General"],
    ["?settings=companion", "companion", "Brund Remote"],
  ])("%s opens the pane %s", async (query, pane, title) => {
    await open("/" + query);
    await expect.poll(() => sheet().getAttribute("data-pane")).toBe(pane);
    await page.getByRole("heading", { level: 2, name: title }).waitFor();
  });

  it("a chain of quick changes stays “Saving …” until the last answer, and norv gets every change", async () => {
    const start = new Date("2026-03-02T10:00:00");
    await page.clock.install({ time: start });
    await open("/?settings=recording");
    await page.getByRole("heading", { level: 2, name: "Audio recording" }).waitFor();
    await page.clock.pauseAt(new Date(start.getTime() + 5000));
    for (const name of ["Remove speaker echo", "Reduce background noise", "Skip silence when transcribing"]) {
      await page.getByRole("switch", { name }).click();
    }
    expect((await saveLine().textContent())?.trim()).toBe("Saving …");
    await page.clock.runFor(50);
    await expect.poll(async () => (await saveLine().textContent())?.trim()).toBe("Saved automatically");
    const sent = await saves();
    expect(sent.map((settings) => [settings.enableEchoCancellation, settings.enableNoiseSuppression, settings.enableVoiceActivityFilter])).toEqual([
      [false, true, false],
      [false, false, false],
      [false, false, true],
    ]);
    // norv's snapshots after the first two answers did not take the later changes back.
    expect(await page.getByRole("switch", { name: "Skip silence when transcribing" }).getAttribute("aria-checked")).toBe("true");
    expect(await page.getByRole("switch", { name: "Remove speaker echo" }).getAttribute("aria-checked")).toBe("false");
  });

  it("a failed save shows the toast and “Not saved”, brings the value back, and another pane starts clean", async () => {
    await open("/?settings=recording");
    const bubble = page.getByRole("switch", { name: "Show the recording bubble" });
    await bubble.waitFor();
    await page.evaluate(() => (window as unknown as { __norvMock: Mock }).__norvMock.failSettingsSaves(1));
    await bubble.click();
    await page.getByText("⚠ Settings couldn't be saved. The settings file could not be written (preview).").waitFor();
    await expect.poll(async () => (await saveLine().textContent())?.trim()).toBe("⚠ Not saved");
    await expect.poll(() => bubble.getAttribute("aria-checked")).toBe("true");
    await page.getByRole("button", { name: "Transcription", exact: true }).click();
    await expect.poll(async () => (await saveLine().textContent())?.trim()).toBe("Saved automatically");
  });

  it("a search result opens its pane and points at its row in view", async () => {
    await page.setViewportSize({ width: 1100, height: 520 });
    await open("/?settings=general");
    await page.getByRole("searchbox", { name: "Search settings" }).fill("wayland");
    await page.getByRole("list", { name: "Matching settings" }).getByRole("button").first().waitFor();
    await page.keyboard.press("Enter");
    const target = page.locator('[data-settings-row="this-system"]');
    await expect.poll(() => target.getAttribute("data-highlighted")).toBe("true");
    await expect.poll(() => target.evaluate((element) => {
      const box = element.getBoundingClientRect();
      return box.top >= 0 && box.bottom <= window.innerHeight;
    })).toBe(true);
    expect(await sheet().getAttribute("data-pane")).toBe("permissions");
    // Choosing another pane drops the mark.
    await page.getByRole("button", { name: "General", exact: true }).click();
    await page.getByRole("button", { name: "Permissions", exact: true }).click();
    expect(await page.locator("[data-highlighted]").count()).toBe(0);
  });

  it("Escape clears the search, then closes the sheet back to the page before it", async () => {
    await open("/?settings=general");
    const search = page.getByRole("searchbox", { name: "Search settings" });
    await search.fill("dunkel");
    await page.keyboard.press("Escape");
    expect(await search.inputValue()).toBe("");
    await page.keyboard.press("Escape");
    await expect.poll(() => sheet().count()).toBe(0);
    expect(await page.getByTestId("main-body").getAttribute("data-section")).toBe("today");
  });

  it("German texts throughout, and the German search finds its row", async () => {
    await open("/?settings=general");
    await page.evaluate(() => (window as unknown as { __norvMock: { setting(p: object): void } }).__norvMock.setting({ uiLanguage: "de" }));
    await page.getByRole("heading", { level: 2, name: "Allgemein" }).waitFor();
    await page.getByRole("searchbox", { name: "Einstellungen durchsuchen" }).fill("Oberfläche");
    const results = page.getByRole("list", { name: "Passende Einstellungen" }).getByRole("button");
    await expect.poll(() => results.count()).toBe(1);
    expect(await page.getByText("Automatisch gesichert").count()).toBe(1);
  });

  it.each(["dark", "light"] as const)("its panes and search results have no serious or critical axe findings in %s theme", async (scheme) => {
    await page.emulateMedia({ colorScheme: scheme });
    for (const [pane, title] of [
      ["general", "General"],
      ["shortcuts", "Keyboard shortcuts"],
      ["permissions", "Permissions"],
      ["recording", "Audio recording"],
      ["transcription", "Transcription"],
    ]) {
      await open(`/?settings=${pane}`);
      await page.getByRole("heading", { level: 2, name: title }).waitFor();
      expect([pane, await seriousFindings(page)]).toEqual([pane, []]);
    }
    await page.getByRole("searchbox", { name: "Search settings" }).fill("model");
    await page.getByRole("list", { name: "Matching settings" }).waitFor();
    expect(await seriousFindings(page)).toEqual([]);
  });
});
