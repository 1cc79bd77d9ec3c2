import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setToastSink } from "../commands";
import { flush, installFakeShell, type FakeShell } from "../test_shell";
import { appStore } from "../stores/app.svelte";
import { saveSettings, saveSettingsOrThrow, settingsSaves } from "./save.svelte";

let shell: FakeShell;
let toasts: string[];

beforeEach(() => {
  shell = installFakeShell();
  toasts = [];
  setToastSink((text) => toasts.push(text));
  appStore.apply({ settings: { appearance: "dark", uiLanguage: "en", launchAtLogin: false }, meetings: [] });
});
afterEach(() => {
  shell.remove();
  appStore.reset();
  settingsSaves.reset();
});

describe("saving settings", () => {
  it("shows a change at once and sends the whole record", async () => {
    const saving = saveSettings({ launchAtLogin: true });
    expect(appStore.settings?.launchAtLogin).toBe(true);
    expect(settingsSaves.state).toBe("saving");
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ["update_settings", { settings: { appearance: "dark", uiLanguage: "en", launchAtLogin: true } }],
    ]);
    shell.calls[0]!.resolve(null);
    await saving;
    expect(settingsSaves.state).toBe("saved");
  });

  it.each([
    ["the later save fails", ["ok", "fail"], "error"],
    ["the later save succeeds", ["fail", "ok"], "saved"],
  ])("two quick saves stay saving until both answer; when %s the state is %s", async (_name, outcomes, expected) => {
    const first = saveSettings({ appearance: "light" });
    const second = saveSettings({ launchAtLogin: true });
    // Each record is built from the settings held at its own moment.
    expect(shell.calls[1]!.args).toEqual({ settings: { appearance: "light", uiLanguage: "en", launchAtLogin: true } });
    const [a, b] = shell.open("update_settings");
    const answer = (call: typeof a, outcome: string) => (outcome === "ok" ? call!.resolve(null) : call!.reject("disk full"));
    answer(a, outcomes[0]!);
    await flush();
    expect(settingsSaves.state).toBe("saving");
    answer(b, outcomes[1]!);
    await flush();
    for (const refetch of shell.open("get_snapshot")) refetch.resolve({ settings: { appearance: "dark" }, meetings: [] });
    await Promise.all([first, second]);
    expect(settingsSaves.state).toBe(expected);
    // Each failed save fetches the snapshot once and shows one toast.
    expect(shell.calls.filter((c) => c.command === "get_snapshot").length).toBe(1);
    expect(toasts).toEqual(["⚠ Settings couldn't be saved. disk full"]);
  });

  it("a failed save brings back norv's settings", async () => {
    const saving = saveSettings({ appearance: "light" });
    shell.open("update_settings")[0]!.reject("Settings couldn't be saved.");
    await flush();
    shell.open("get_snapshot")[0]!.resolve({ settings: { appearance: "dark", uiLanguage: "en" }, meetings: [] });
    await saving;
    expect(appStore.settings?.appearance).toBe("dark");
    expect(toasts).toEqual(["⚠ Settings couldn't be saved."]);
  });
});

describe("changes made while others are unanswered", () => {
  it("a snapshot from before a change does not take it back from view", async () => {
    const saving = saveSettings({ launchAtLogin: true });
    // norv announces a snapshot it built before this save arrived.
    appStore.apply({ settings: { appearance: "light", uiLanguage: "en", launchAtLogin: false }, meetings: [] });
    expect(appStore.settings).toEqual({ appearance: "light", uiLanguage: "en", launchAtLogin: true });
    shell.open("update_settings")[0]!.resolve(null);
    await saving;
    appStore.apply({ settings: { appearance: "light", uiLanguage: "en", launchAtLogin: false }, meetings: [] });
    expect(appStore.settings?.launchAtLogin).toBe(false);
  });

  it("a failed save brings norv's record back but keeps a later change still on its way", async () => {
    const first = saveSettings({ appearance: "light" });
    const second = saveSettings({ launchAtLogin: true });
    const [a, b] = shell.open("update_settings");
    a!.reject("disk full");
    await flush();
    shell.open("get_snapshot")[0]!.resolve({ settings: { appearance: "dark", uiLanguage: "en", launchAtLogin: false }, meetings: [] });
    await first;
    expect(appStore.settings).toEqual({ appearance: "dark", uiLanguage: "en", launchAtLogin: true });
    expect(settingsSaves.state).toBe("saving");
    b!.resolve(null);
    await second;
    expect(settingsSaves.state).toBe("saved");
  });

  it("a change to the value already held sends nothing", async () => {
    await saveSettings({ appearance: "dark", launchAtLogin: false });
    expect(shell.calls).toEqual([]);
    expect(settingsSaves.state).toBe("saved");
  });
});

describe("saving settings without the shell", () => {
  it("sends a plain record the preview backend can copy, lists included", async () => {
    shell.remove();
    const { previewCallLog } = await import("../preview/backend");
    appStore.apply({ settings: { uiLanguage: "en", calendarICSURLs: ["https://example.com/a.ics"] }, meetings: [] });
    await saveSettings({ enableDictation: true });
    expect(settingsSaves.state).toBe("saved");
    expect(previewCallLog.at(-1)).toEqual({
      cmd: "update_settings",
      args: { settings: { uiLanguage: "en", calendarICSURLs: ["https://example.com/a.ics"], enableDictation: true } },
    });
  });
});

describe("the save path of panes that show a refusal themselves", () => {
  it("rejects once norv refused the change, and resolves for a kept one", async () => {
    const refused = saveSettingsOrThrow({ appearance: "light" });
    shell.open("update_settings")[0]!.reject("disk full");
    await flush();
    shell.open("get_snapshot")[0]!.resolve({ settings: { appearance: "dark", uiLanguage: "en", launchAtLogin: false }, meetings: [] });
    await expect(refused).rejects.toThrow();
    expect(toasts.length).toBe(1);

    const kept = saveSettingsOrThrow({ launchAtLogin: true });
    shell.open("update_settings")[0]!.resolve(null);
    await expect(kept).resolves.toBeUndefined();
  });
});
