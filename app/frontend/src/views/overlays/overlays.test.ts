import { cleanup, render, screen, waitFor } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { previewCallLog, previewEventBus, previewInvoke, resetPreviewState } from "../../lib/preview/backend";
import { appStore, type Snapshot } from "../../lib/stores/app.svelte";
import DictationOverlay from "./DictationOverlay.svelte";
import QuickNoteOverlay from "./QuickNoteOverlay.svelte";
import RecorderOverlay from "./RecorderOverlay.svelte";
import { reduceMotion } from "../../lib/preview/testing";
import { flush, installFakeShell } from "../../lib/test_shell";
import type { DragDropNotice } from "../../lib/window";

beforeEach(async () => {
  reduceMotion();
  resetPreviewState();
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

const sent = () => previewCallLog.filter((entry) => entry.cmd !== "resize_overlay").map((entry) => entry.cmd);
const withSnapshot = (change: (held: Snapshot) => Partial<Snapshot>) => appStore.apply({ ...appStore.snapshot!, ...change(appStore.snapshot!) });
const recordingOf = (patch: object) => withSnapshot((held) => ({ recording: { ...held.recording, ...patch } }));

describe("the recorder bubble", () => {
  it("reads “Recording” until a start time is known, then the elapsed time on the store's clock", async () => {
    recordingOf({ state: "recording", startedAt: null });
    withSnapshot((held) => ({ settings: { ...held.settings, consentReminder: true } }));
    render(RecorderOverlay);
    expect(screen.getByRole("timer").textContent?.trim()).toBe("Recording");
    expect(screen.queryByText("Do all participants know you are recording?")).toBeNull();
    const start = Date.now() - 19_000;
    recordingOf({ startedAt: new Date(start).toISOString() });
    appStore.now = start + 19_500;
    await waitFor(() => expect(screen.getByRole("timer").textContent?.trim()).toBe("00:19"));
    expect(screen.getByText("Do all participants know you are recording?")).toBeTruthy();
    // Only the clock moves: no new snapshot.
    appStore.now = start + 20_000;
    await waitFor(() => expect(screen.queryByText("Do all participants know you are recording?")).toBeNull());
    expect(screen.getByRole("timer").textContent?.trim()).toBe("00:20");
  });

  it("sends each control's command once, and none of them toggles the recap", async () => {
    const user = userEvent.setup();
    recordingOf({ state: "recording", startedAt: new Date().toISOString() });
    render(RecorderOverlay);
    await user.click(screen.getByRole("button", { name: "Stop recording" }));
    await user.click(screen.getByRole("button", { name: "Capture screenshot" }));
    await user.click(screen.getByRole("button", { name: "Add meeting context" }));
    await user.click(screen.getByRole("button", { name: "Expand recap" }));
    await user.click(screen.getByTestId("recorder-top"));
    expect(sent()).toEqual(["stop_recording", "capture_screenshot", "add_meeting_context_from_clipboard", "toggle_recap", "toggle_recap"]);
  });

  it("shows what norv reports: the recap, the context count, the last item, the health warning", () => {
    recordingOf({
      state: "recording",
      startedAt: new Date().toISOString(),
      capturedContextCount: 3,
      lastCapturedContextTitle: "roadmap.pdf",
      healthWarning: "The microphone is silent.\nCheck the input.",
      isCapturingScreenshot: true,
    });
    withSnapshot((held) => ({ recap: { ...(held.recap as object), expanded: true } }));
    render(RecorderOverlay);
    expect(screen.getByRole("button", { name: "Collapse recap" }).getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByText("LIVE")).toBeTruthy();
    expect(screen.getByText("· Speaker 1")).toBeTruthy();
    expect(screen.getByTestId("context-count").textContent).toBe("3");
    expect(screen.getByLabelText("Added to meeting: roadmap.pdf")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("⚠ The microphone is silent.\nCheck the input.");
    expect((screen.getByRole("button", { name: "Capture screenshot" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("has no capture button without screenshots", () => {
    withSnapshot((held) => ({ capabilities: { ...held.capabilities, screenshots: false } }));
    render(RecorderOverlay);
    expect(screen.queryByRole("button", { name: "Capture screenshot" })).toBeNull();
  });

  it("moves the level wave on level events, with the louder of microphone and sound output", async () => {
    render(RecorderOverlay);
    const bars = () => [...screen.getByTestId("level-wave").children].map((bar) => parseFloat((bar as HTMLElement).style.height));
    expect(bars().every((height) => height === 2)).toBe(true);
    previewEventBus.emit("norv://levels", { mic: 0.1, system: 0.9, quickNote: 0, dictation: 0 });
    await waitFor(() => expect(Math.max(...bars())).toBeGreaterThan(2 + 0.9 * 10 * 0.35));
  });

  it("adds dropped files by their drop id, and nothing for a drop without files", async () => {
    render(RecorderOverlay);
    await waitFor(() => expect(appStore.snapshot).not.toBeNull());
    await new Promise((resolve) => setTimeout(resolve, 0));
    previewEventBus.emit("norv://file-drop", { dropId: "drop-7", files: ["/tmp/a.pdf"], x: 1, y: 2 });
    previewEventBus.emit("norv://file-drop", { dropId: "drop-8", files: [], x: 1, y: 2 });
    await waitFor(() => expect(previewCallLog.filter((entry) => entry.cmd === "add_meeting_context_files").map((entry) => entry.args)).toEqual([{ dropId: "drop-7" }]));
  });
});

describe("the recorder bubble in the shell", () => {
  it("shows its drop layer while the window's drag carries files, until the drag leaves or drops", async () => {
    const shell = installFakeShell();
    try {
      const { container } = render(RecorderOverlay);
      await flush();
      const targeted = () => container.querySelector("[data-drop-targeted]")?.getAttribute("data-drop-targeted");
      const steps: Array<[DragDropNotice, string]> = [
        [{ type: "enter", paths: [], position: { x: 1, y: 1 } }, "false"],
        [{ type: "enter", paths: ["/home/u/agenda.pdf"], position: { x: 1, y: 1 } }, "true"],
        [{ type: "over", position: { x: 2, y: 2 } }, "true"],
        [{ type: "leave" }, "false"],
        [{ type: "enter", paths: ["/home/u/agenda.pdf"], position: { x: 1, y: 1 } }, "true"],
        [{ type: "drop", position: { x: 2, y: 2 } }, "false"],
      ];
      for (const [notice, expected] of steps) {
        shell.drag(notice);
        await flush();
        expect([notice, targeted()]).toEqual([notice, expected]);
      }
    } finally {
      shell.remove();
    }
  });
});

describe("the quick-note capsule", () => {
  const noteOf = (patch: object) => withSnapshot((held) => ({ quickNote: { ...(held.quickNote as object), ...patch } }));

  it("has a stop button only in hands-free mode, and a fill of at least 4 pixels", async () => {
    const user = userEvent.setup();
    const start = Date.now() - 65_000;
    noteOf({ active: true, locked: false, startedAt: new Date(start).toISOString() });
    appStore.now = start + 65_000;
    render(QuickNoteOverlay);
    expect(screen.queryByRole("button", { name: "Stop note" })).toBeNull();
    expect(screen.getByRole("timer").textContent).toBe("01:05");
    expect(screen.getByTestId("level-fill").style.width).toBe("4px");
    previewEventBus.emit("norv://levels", { mic: 0, system: 0, quickNote: 0.5, dictation: 0 });
    await waitFor(() => expect(screen.getByTestId("level-fill").style.width).toBe("62px"));
    noteOf({ locked: true });
    await user.click(await screen.findByRole("button", { name: "Stop note" }));
    expect(sent()).toEqual(["stop_quick_note"]);
  });
});

describe("the dictation overlay", () => {
  const dictationOf = (patch: object) => withSnapshot((held) => ({ dictation: { ...(held.dictation as object), ...patch } }));

  it("turns from a pill to the card with live text, keeps the text across phases and shows the outcome body over it", async () => {
    dictationOf({ active: true, phase: "recording", locked: false, startedAt: new Date().toISOString() });
    withSnapshot((held) => ({ settings: { ...held.settings, dictationCleanup: "off" } }));
    const { container } = render(DictationOverlay);
    const root = () => container.querySelector("[data-phase]") as HTMLElement;
    expect(root().getAttribute("role")).toBe("status");
    expect(root().getAttribute("aria-label")).toBe("Listening…");
    expect(screen.getByTestId("pill-bars").children).toHaveLength(3);
    withSnapshot((held) => ({ settings: { ...held.settings, dictationCleanup: "light" } }));
    await waitFor(() => expect(screen.getByTestId("dictation-text").textContent).toBe("Speak now — the polished text is inserted when you stop."));
    await new Promise((resolve) => setTimeout(resolve, 0));
    previewEventBus.emit("norv://dictation", { committed: "Hello there", volatile: "gener" });
    await waitFor(() => expect(screen.getByTestId("dictation-text").textContent).toBe("Hello there gener"));
    dictationOf({ phase: "cleaning" });
    await waitFor(() => expect(root().dataset.phase).toBe("cleaning"));
    expect(screen.getByTestId("dictation-text").textContent).toBe("Hello there gener");
    dictationOf({ phase: "copied" });
    await waitFor(() => expect(screen.getByTestId("dictation-text").textContent).toBe("Press Ctrl+V to paste. To type directly, check Settings → Dictation."));
    expect(root().querySelector("[data-icon]")!.getAttribute("data-icon")).toBe("clipboard");
  });

  it("in hands-free mode shows the time and a stop button, and the level fill follows level events", async () => {
    const user = userEvent.setup();
    const start = Date.now() - 3_000;
    dictationOf({ active: true, phase: "recording", locked: true, startedAt: new Date(start).toISOString() });
    appStore.now = start + 3_000;
    render(DictationOverlay);
    expect(screen.getByRole("timer").textContent?.trim()).toBe("00:03");
    expect(screen.getByTestId("level-fill").style.width).toBe("4%");
    previewEventBus.emit("norv://levels", { mic: 0, system: 0, quickNote: 0, dictation: 0.37 });
    await waitFor(() => expect(screen.getByTestId("level-fill").style.width).toBe("37%"));
    await user.click(screen.getByRole("button", { name: "Stop dictation" }));
    expect(sent()).toEqual(["stop_dictation"]);
  });
});
