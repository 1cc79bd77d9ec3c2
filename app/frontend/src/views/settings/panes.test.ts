import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetNavigation, type NavigationStore } from "../../lib/main/navigation.svelte";
import { previewCallLog, previewCommands, resetPreviewState } from "../../lib/preview/backend";
import { settingsSaves } from "../../lib/settings/save.svelte";
import { appStore, type Snapshot } from "../../lib/stores/app.svelte";
import { permissionsStore } from "../../lib/stores/permissions.svelte";
import { expireToast, feedback } from "../../lib/ui/feedback.svelte";
import SettingsSheet from "./SettingsSheet.svelte";

let nav: NavigationStore;
const originals = { ...previewCommands };

beforeEach(async () => {
  vi.spyOn(window, "matchMedia").mockImplementation(
    (query: string) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} }) as never,
  );
  Element.prototype.scrollIntoView ??= () => {};
  nav = resetNavigation();
  resetPreviewState(new Date());
  await appStore.start();
});
afterEach(async () => {
  await waitFor(() => expect(settingsSaves.state).not.toBe("saving"));
  cleanup();
  appStore.reset();
  settingsSaves.reset();
  expireToast();
  Object.assign(previewCommands, originals);
  permissionsStore.report = null;
  permissionsStore.error = null;
  vi.restoreAllMocks();
});

const snapshot = () => appStore.snapshot as Record<string, any>;
const withSnapshot = (change: Record<string, unknown>) => appStore.apply({ ...snapshot(), ...change } as Snapshot);
const withSettings = (change: Record<string, unknown>) => withSnapshot({ settings: { ...snapshot().settings, ...change } });
const row = (id: string) => document.querySelector(`[data-settings-row="${id}"]`) as HTMLElement;
const saved = () => previewCallLog.filter((entry) => entry.cmd === "update_settings").map((entry) => entry.args.settings as Record<string, unknown>);

async function opened(pane: string) {
  nav.openSettings(pane);
  render(SettingsSheet);
  await screen.findByRole("heading", { level: 2 });
}

describe("the general pane", () => {
  it("offers a stored archive period that is not among the choices as the last one", async () => {
    const user = userEvent.setup();
    withSettings({ taskAutoArchiveWeeks: 5 });
    await opened("general");
    const select = within(row("task-archive")).getByRole("button");
    expect(select.textContent).toContain("5 weeks");
    await user.click(select);
    const options = screen.getAllByRole("menuitemradio").map((item) => item.textContent?.trim());
    expect(options).toEqual(["Never", "1 week", "2 weeks", "3 weeks", "4 weeks", "6 weeks", "8 weeks", "12 weeks", "5 weeks"]);
    await user.click(screen.getByRole("menuitemradio", { name: "8 weeks" }));
    await waitFor(() => expect(saved().at(-1)?.taskAutoArchiveWeeks).toBe(8));
  });

  it("turns launch at login on, and on failure turns it back with a toast", async () => {
    const user = userEvent.setup();
    await opened("general");
    const toggle = await waitFor(() => {
      const found = screen.getByRole("switch", { name: "Launch at login" });
      expect(found.hasAttribute("disabled")).toBe(false);
      return found;
    });
    previewCommands.set_launch_at_login = () => {
      throw "not allowed";
    };
    await user.click(toggle);
    await waitFor(() => expect(feedback.toast?.message).toBe("⚠ Launch at login: not allowed"));
    expect(toggle.getAttribute("aria-checked")).toBe("false");
  });
});

describe("the audio pane", () => {
  it("lists the devices with the default marked and a stored one that is gone", async () => {
    const user = userEvent.setup();
    withSettings({ microphoneDevice: "Old headset" });
    await opened("recording");
    const select = within(row("microphone-device")).getByRole("button");
    await waitFor(() => expect(select.textContent).toContain("Old headset (not connected)"));
    await user.click(select);
    expect(screen.getAllByRole("menuitemradio").map((item) => item.textContent?.trim())).toEqual([
      "System default",
      "Old headset (not connected)",
      "Built-in microphone · Default",
      "USB headset",
    ]);
    await user.click(screen.getByRole("menuitemradio", { name: "Built-in microphone · Default" }));
    await waitFor(() => expect(saved().at(-1)?.microphoneDevice).toBe("Built-in microphone"));
  });

  it.each([
    ["linux", false, true],
    ["windows", false, false],
    ["windows", true, true],
  ])("on %s with a failed listing %s the missing-microphone warning shows: %s", async (platform, fails, shown) => {
    previewCommands.list_audio_inputs = () => {
      if (fails) throw "no server";
      return [];
    };
    withSnapshot({ capabilities: { ...snapshot().capabilities, platform } });
    await opened("recording");
    await waitFor(() => expect(previewCallLog.some((entry) => entry.cmd === "list_audio_inputs")).toBe(true));
    await waitFor(() => expect(document.querySelector("[data-warning=no-microphone]") !== null).toBe(shown));
  });

  it("keeps a stored meeting-app-only choice visible without per-app capture, and never saves it again", async () => {
    const user = userEvent.setup();
    withSettings({ systemAudioSource: "meetingAppOnly" });
    await opened("recording");
    const group = within(row("system-audio"));
    expect(group.getByRole("radio", { name: "Meeting app only" }).getAttribute("aria-checked")).toBe("true");
    await user.click(group.getByRole("radio", { name: "Meeting app only" }));
    expect(saved()).toEqual([]);
    await user.click(group.getByRole("radio", { name: "All apps" }));
    await waitFor(() => expect(saved().at(-1)?.systemAudioSource).toBe("defaultOutput"));
    expect(group.queryByRole("radio", { name: "Meeting app only" })).toBeNull();
  });

  it("removes ignored apps until none is left", async () => {
    const user = userEvent.setup();
    withSettings({ ignoredAppIDs: ["zoom", "teams"] });
    await opened("recording");
    expect(screen.getByText("No detection prompt for these apps.")).toBeTruthy();
    await user.click(within(screen.getByText("zoom").closest(".bd-settings-row") as HTMLElement).getByRole("button", { name: "Remove" }));
    await user.click(screen.getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(screen.getByText("None")).toBeTruthy());
    expect(screen.getByText("Choose “Never for …” in the meeting prompt to stop being asked for an app.")).toBeTruthy();
    expect(saved().map((settings) => settings.ignoredAppIDs)).toEqual([["teams"], []]);
  });
});

describe("the shortcuts pane", () => {
  it("records a new combination from the keys and saves it", async () => {
    const user = userEvent.setup();
    await opened("shortcuts");
    const recorder = within(row("quicknote-shortcut")).getByRole("button", { name: /^Quick note:/ });
    await user.click(recorder);
    expect(recorder.getAttribute("aria-label")).toBe("Quick note: Press shortcut…");
    await user.keyboard("{Shift>}k{/Shift}");
    expect(recorder.dataset.recording).toBe("true");
    await user.keyboard("{Control>}{Shift>}k{/Shift}{/Control}");
    await waitFor(() => expect(saved().at(-1)?.quickNoteShortcut).toBe("Ctrl+Shift+K"));
    expect(recorder.dataset.recording).toBeUndefined();
    expect(screen.getByText("Shortcuts with Shift have no hands-free variant — the hands-free toggle adds Shift to the shortcut.")).toBeTruthy();
    await user.click(within(row("quicknote-shortcut")).getByRole("button", { name: "Reset" }));
    await waitFor(() => expect(saved().at(-1)?.quickNoteShortcut).toBe("Ctrl+Alt+N"));
  });

  it("Escape while recording stops without a change and keeps the sheet open", async () => {
    const user = userEvent.setup();
    await opened("shortcuts");
    const recorder = within(row("dictation-shortcut")).getByRole("button", { name: /^Dictation:/ });
    await user.click(recorder);
    await user.keyboard("{Escape}");
    expect(recorder.dataset.recording).toBeUndefined();
    expect(saved()).toEqual([]);
    expect(nav.settingsPage).not.toBeNull();
  });

  it("warns when two switched-on shortcuts share keys", async () => {
    withSettings({ dictationShortcut: "ctrl+alt+n", panelShortcut: "Ctrl+Alt+R" });
    await opened("shortcuts");
    expect(screen.getByText("⚠ Quick notes already use this shortcut — choose a different one.")).toBeTruthy();
    expect(screen.getByText("⚠ “Record or stop a meeting” already uses this shortcut — choose a different one.")).toBeTruthy();
    expect(screen.getByText("⚠ “Open the panel” already uses this shortcut — choose a different one.")).toBeTruthy();
    withSettings({ enableQuickNotes: false });
    await waitFor(() => expect(screen.queryByText("⚠ Quick notes already use this shortcut — choose a different one.")).toBeNull());
    expect(row("quicknote-shortcut").className).toContain("opacity-40");
  });

  it("shows what the desktop's portal reports", async () => {
    withSnapshot({
      quickNote: { ...snapshot().quickNote, hotkey: { status: "activePortal", trigger: "Ctrl+Alt+Q", configurable: false } },
      dictation: { ...snapshot().dictation, hotkey: { status: "unavailable", command: "norv --dictate" } },
    });
    await opened("shortcuts");
    expect(document.querySelector("[data-hotkey-hint=desktopManaged]")).not.toBeNull();
    expect(document.querySelector("[data-hotkey-hint=notConfigurable]")).not.toBeNull();
    expect(within(row("quicknote-shortcut")).getByRole("button", { name: /^Quick note:/ }).textContent).toContain("Q");
    const unavailable = document.querySelector("[data-hotkey-status=unavailable]") as HTMLElement;
    expect(unavailable.textContent).toContain("starts a hands-free dictation");
    expect(within(unavailable).getByText("norv --dictate")).toBeTruthy();
  });

  it("asks for the task panel's state again after a change", async () => {
    const user = userEvent.setup();
    previewCommands.task_panel_shortcut_state = () => ({ status: "rejected", accelerator: "Ctrl+Shift+A" });
    await opened("shortcuts");
    await waitFor(() => expect(row("taskpanel-shortcut").parentElement?.querySelector("[data-hotkey-status=rejected]")).not.toBeNull());
    await user.click(within(row("taskpanel-shortcut")).getByRole("button", { name: "Off" }));
    await waitFor(() => expect(saved().at(-1)?.taskPanelShortcut).toBe(""));
    expect(screen.getByText("No shortcut — open the task panel from the menu or the command palette.")).toBeTruthy();
    expect(previewCallLog.filter((entry) => entry.cmd === "task_panel_shortcut_state").length).toBeGreaterThanOrEqual(2);
    expect(document.querySelector("[data-hotkey-status=rejected]")).toBeNull();
  });
});

describe("the permissions pane", () => {
  it.each([
    ["a cloud engine without its key", { transcriptionEngine: "elevenLabs" }, {}, "transcription"],
    ["the local engine without its model", {}, { isDownloaded: false }, "models"],
  ])("with %s the health line warns and “Fix ›” opens the right pane", async (_name, settings, model, pane) => {
    const user = userEvent.setup();
    withSnapshot({ settings: { ...snapshot().settings, ...settings }, model: { ...snapshot().model, ...model } });
    await opened("permissions");
    await waitFor(() => expect(document.querySelector("[data-health-item=Microphone]")).not.toBeNull());
    expect(document.querySelector("[data-health-item=Transcription][data-health-warn]")).not.toBeNull();
    await user.click(screen.getByRole("button", { name: "Fix ›" }));
    await waitFor(() => expect(screen.getByTestId("settings-sheet").dataset.pane).toBe(pane));
  });

  it("runs the self-test and shows each track's result", async () => {
    const user = userEvent.setup();
    previewCommands.run_recording_self_test = () => ({ micOk: true, systemOk: false, message: "No system audio arrived." });
    await opened("permissions");
    await user.click(within(row("self-test")).getByRole("button", { name: "Test recording" }));
    await waitFor(() => expect(document.querySelector("[data-self-test=system]")?.textContent).toContain("No signal"));
    expect(document.querySelector("[data-self-test=mic]")?.textContent).toContain("OK");
    expect(screen.getByText("No system audio arrived.")).toBeTruthy();
  });

  it("on Windows opens the system's microphone privacy page", async () => {
    const user = userEvent.setup();
    withSnapshot({ capabilities: { ...snapshot().capabilities, platform: "windows" } });
    await opened("permissions");
    await user.click(within(row("microphone")).getByRole("button", { name: "Open Settings" }));
    await waitFor(() =>
      expect(previewCallLog.filter((entry) => entry.cmd === "open_external").map((entry) => entry.args)).toEqual([
        { target: "ms-settings:privacy-microphone" },
      ]),
    );
  });

  it("on macOS asks for the microphone by its state and warns about a missing camera permission", async () => {
    const user = userEvent.setup();
    previewCommands.get_permissions = () => ({ supported: true, available: true, microphone: "denied", camera: "notDetermined", accessibility: false });
    withSnapshot({ capabilities: { ...snapshot().capabilities, platform: "macos" } });
    withSettings({ detectBrowserMeetings: true });
    await opened("permissions");
    const microphone = within(row("microphone"));
    await user.click(await microphone.findByRole("button", { name: "Open Settings" }));
    await waitFor(() => expect(previewCallLog.some((entry) => entry.cmd === "request_permission" && entry.args.kind === "microphone")).toBe(true));
    expect(screen.getByRole("button", { name: "Allow" })).toBeTruthy();
    expect(screen.getByText("⚠ Camera permission missing — browser-call detection only works once it's granted.")).toBeTruthy();
    // The microphone is not granted, so the health line warns about it and this pane is its fix.
    expect(document.querySelector("[data-health-item=Microphone][data-health-warn]")).not.toBeNull();
  });
});
