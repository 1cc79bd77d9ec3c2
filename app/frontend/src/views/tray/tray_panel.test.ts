import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { previewCallLog, previewInvoke, resetPreviewState } from "../../lib/preview/backend";
import { appStore, type Snapshot } from "../../lib/stores/app.svelte";
import { flush, installFakeShell } from "../../lib/test_shell";
import TrayPanel from "./TrayPanel.svelte";

beforeEach(async () => {
  vi.spyOn(window, "matchMedia").mockImplementation(
    (query: string) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} }) as never,
  );
  // Yesterday afternoon, so that none of the demo's meetings lies ahead of the clock.
  const demoDay = new Date();
  demoDay.setDate(demoDay.getDate() - 1);
  demoDay.setHours(15, 0, 0, 0);
  resetPreviewState(demoDay);
  await appStore.start();
  previewCallLog.splice(0);
});
afterEach(async () => {
  // The backend answers in call order after the same delay: once this call
  // is answered, every earlier one is, and none changes the next test's state.
  await previewInvoke("get_snapshot");
  cleanup();
  appStore.reset();
  vi.restoreAllMocks();
});

const sent = () => previewCallLog.filter((entry) => entry.cmd !== "resize_overlay").map((entry) => [entry.cmd, entry.args]);
const withSnapshot = (change: (held: Snapshot) => Partial<Snapshot>) => appStore.apply({ ...appStore.snapshot!, ...change(appStore.snapshot!) });
const settingsOf = (patch: object) => withSnapshot((held) => ({ settings: { ...held.settings, ...patch } }));

describe("the tray panel", () => {
  it("hides itself when a recording has just started from it, and not when one stops", async () => {
    const user = userEvent.setup();
    render(TrayPanel);
    await user.click(screen.getByRole("button", { name: "Record meeting" }));
    await waitFor(() => expect(sent().map(([cmd]) => cmd)).toEqual(["toggle_recording", "get_snapshot", "hide_tray_panel"]));
    const stop = await screen.findByRole("button", { name: /^Stop recording/ });
    expect(screen.getByText("Do all participants know you are recording?")).toBeTruthy();
    previewCallLog.splice(0);
    await user.click(stop);
    await waitFor(() => expect(sent().map(([cmd]) => cmd)).toEqual(["toggle_recording", "get_snapshot"]));
    await screen.findByRole("button", { name: "Record meeting" });
  });

  it.each<[string, string, [string, unknown][]]>([
    ["Start Note hands-free", "note card", [["toggle_quick_note", {}]]],
    ["Start Dictation hands-free", "dictation card", [["hide_tray_panel", {}], ["toggle_dictation", {}]]],
    ["Dashboard", "dashboard", [["open_main_window", {}], ["hide_tray_panel", {}]]],
    ["Settings", "settings", [["open_settings_window", {}], ["hide_tray_panel", {}]]],
    ["All in norv", "the whole list", [["open_main_window", {}], ["hide_tray_panel", {}]]],
    ["Quit", "quit", [["quit_app", {}]]],
  ])("%s (%s) sends its commands", async (name, _what, expected) => {
    const user = userEvent.setup();
    render(TrayPanel);
    await user.click(screen.getByRole("button", { name }));
    expect(sent()).toEqual(expected);
  });

  it("leads a card of a feature that is off to its settings", async () => {
    const user = userEvent.setup();
    settingsOf({ enableQuickNotes: false, enableDictation: false });
    render(TrayPanel);
    expect(screen.getAllByText("Off · Settings")).toHaveLength(2);
    await user.click(screen.getByRole("button", { name: "Turn on Note in Settings" }));
    await user.click(screen.getByRole("button", { name: "Turn on Dictation in Settings" }));
    expect(sent()).toEqual([
      ["open_settings_window", { section: "quicknotes" }], ["hide_tray_panel", {}],
      ["open_settings_window", { section: "dictation" }], ["hide_tray_panel", {}],
    ]);
  });

  it("shows the mic-only notice, whose fix opens the recording settings", async () => {
    const user = userEvent.setup();
    withSnapshot((held) => ({ capabilities: { ...held.capabilities, systemAudio: false } }));
    render(TrayPanel);
    expect(screen.getByRole("button", { name: "Record meeting · mic only" })).toBeTruthy();
    const notice = screen.getByRole("alert");
    expect(notice.textContent).toContain("Only your microphone");
    await user.click(within(notice).getByRole("button", { name: "Fix ›" }));
    expect(sent()).toEqual([["open_settings_window", { section: "recording" }], ["hide_tray_panel", {}]]);
  });

  it("lists the recent captures and opens them by their own ids", async () => {
    const user = userEvent.setup();
    settingsOf({ keepDictationHistory: true });
    withSnapshot((held) => ({ dictation: { ...(held.dictation as object), history: [{ id: "dictation-3", startedAt: new Date(Date.now() - 60_000).toISOString(), text: "Folien prüfen" }] } }));
    render(TrayPanel);
    const list = screen.getByRole("list", { name: "RECENT" });
    const rows = within(list).getAllByRole("listitem");
    expect(rows).toHaveLength(6);
    // A kept history lists dictations here instead of the last-dictation row.
    expect(screen.queryByText("Last dictation")).toBeNull();
    await user.click(within(list).getByRole("button", { name: /“Folien prüfen”/ }));
    const firstMeeting = (appStore.snapshot!.meetings as { id: number; title: string; startedAt: string }[])
      .slice()
      .sort((a, b) => Date.parse(b.startedAt) - Date.parse(a.startedAt))[0]!;
    await user.click(within(list).getByRole("button", { name: new RegExp(firstMeeting.title) }));
    expect(sent()).toEqual([
      ["open_main_window", { dictationId: "dictation-3" }], ["hide_tray_panel", {}],
      ["open_main_window", { meetingId: firstMeeting.id }], ["hide_tray_panel", {}],
    ]);
  });

  it("copies the last dictation through norv and hides", async () => {
    const user = userEvent.setup();
    render(TrayPanel);
    await user.click(screen.getByRole("button", { name: "Copy last dictation" }));
    expect(sent()).toEqual([["copy_last_dictation", {}], ["hide_tray_panel", {}]]);
  });

  it("retries a failed model download", async () => {
    const user = userEvent.setup();
    withSnapshot(() => ({ model: { isPreparing: false, isDownloaded: false, downloadProgress: null, downloadError: { offline: true } } }));
    render(TrayPanel);
    expect(screen.getByTestId("model-notice").textContent).toContain("No connection");
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(sent()).toEqual([["prepare_model", {}]]);
  });

  it("hides on Escape", async () => {
    const user = userEvent.setup();
    render(TrayPanel);
    await user.keyboard("{Escape}");
    expect(sent()).toEqual([["hide_tray_panel", {}]]);
  });
});

describe("the tray panel inside the shell", () => {
  it("stays open with the last snapshot when the record toggle fails, and hides when its window loses the focus", async () => {
    const held = appStore.snapshot!;
    appStore.reset();
    const shell = installFakeShell();
    const focus: ((focused: boolean) => void)[] = [];
    (globalThis as unknown as { __NORV__: Record<string, unknown> }).__NORV__.window = {
      onFocusChanged: (handler: (focused: boolean) => void) => (focus.push(handler), Promise.resolve(() => {})),
    };
    try {
      appStore.apply(held);
      const user = userEvent.setup();
      render(TrayPanel);
      await user.click(screen.getByRole("button", { name: "Record meeting" }));
      shell.open("toggle_recording")[0]!.reject("The microphone is busy.");
      await flush();
      expect(shell.open("get_snapshot")).toEqual([]);
      expect(shell.calls.map((call) => call.command).filter((command) => command !== "resize_overlay")).toEqual(["toggle_recording"]);
      expect(screen.getByRole("button", { name: "Record meeting" })).toBeTruthy();
      focus[0]!(false);
      expect(shell.open("hide_tray_panel")).toHaveLength(1);
      shell.open("hide_tray_panel")[0]!.reject("gone");
      await flush();
    } finally {
      shell.remove();
    }
  });
});
