import { cleanup, render, screen, waitFor } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { navigationStore as nav, resetNavigation } from "../lib/main/navigation.svelte";
import { appStore } from "../lib/stores/app.svelte";
import { expireToast, feedback } from "../lib/ui/feedback.svelte";
import { flush, installFakeShell, type FakeShell } from "../lib/test_shell";
import { setToastSink } from "../lib/commands";
import MainWindow from "./MainWindow.svelte";

const meetings = [
  { id: 1, title: "Kickoff", kind: "meeting", status: "ready", startedAt: "2026-03-02T09:00:00Z" },
  { id: 2, title: "Shopping list", kind: "note", status: "ready", startedAt: "2026-03-01T09:00:00Z" },
];
const snapshot = (extra: object = {}) => ({
  recording: { state: "idle", startedAt: null },
  settings: { uiLanguage: "en" },
  capabilities: { platform: "linux" },
  meetings,
  ...extra,
});

let shell: FakeShell;
let windowCalls: string[];
let maximized: boolean;
let toasts: string[];

beforeEach(async () => {
  vi.spyOn(window, "matchMedia").mockImplementation(
    (query: string) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} }) as never,
  );
  localStorage.clear();
  resetNavigation();
  shell = installFakeShell();
  windowCalls = [];
  maximized = false;
  const bridge = (globalThis as Record<string, any>).__NORV__;
  bridge.window = {
    onDragDropEvent: shell.onDragDropEvent,
    close: async () => void windowCalls.push("close"),
    minimize: async () => void windowCalls.push("minimize"),
    toggleMaximize: async () => {
      windowCalls.push("toggleMaximize");
      maximized = !maximized;
    },
    startDragging: async () => void windowCalls.push("drag"),
    isMaximized: async () => maximized,
    isFullscreen: async () => false,
    onResized: async () => () => {},
    onFocusChanged: async () => () => {},
  };
  toasts = [];
  setToastSink((text) => toasts.push(text));
  const starting = appStore.start();
  await waitFor(() => expect(shell.open("get_snapshot")).toHaveLength(1));
  shell.open("get_snapshot")[0]!.resolve(snapshot());
  await starting;
});
afterEach(() => {
  cleanup();
  appStore.reset();
  expireToast();
  shell.remove();
  vi.restoreAllMocks();
});

async function shown() {
  render(MainWindow);
  await screen.findByRole("button", { name: "Minimize" });
}

describe("file drops", () => {
  it("imports only the package when a package, written in capitals, comes with audio files", async () => {
    await shown();
    shell.emit("norv://file-drop", { dropId: "d1", files: [{ name: "talk.mp3" }, { name: "Board.NORV" }] });
    await waitFor(() => expect(shell.open("import_meeting_package")).toHaveLength(1));
    expect(shell.open("import_meeting_package")[0]!.args).toEqual({ dropId: "d1" });
    shell.open("import_meeting_package")[0]!.resolve(2);
    await waitFor(() => expect([nav.section, nav.selectedNoteId]).toEqual(["notes", 2]));
    expect(shell.open("import_audio_file")).toHaveLength(0);
  });

  it("imports audio files in one call and opens the new meetings in turn, the last one left shown", async () => {
    await shown();
    shell.emit("norv://file-drop", { dropId: "d2", files: [{ name: "a.wav" }, { name: "b.M4A" }, { name: "c.flac" }] });
    await waitFor(() => expect(shell.open("import_audio_file")).toHaveLength(1));
    expect(shell.open("import_audio_file")[0]!.args).toEqual({ dropId: "d2" });
    const opened: number[] = [];
    const select = nav.selectMeeting.bind(nav);
    vi.spyOn(nav, "selectMeeting").mockImplementation((id) => (opened.push(id as number), select(id)));
    shell.open("import_audio_file")[0]!.resolve([5, 6, 7]);
    await waitFor(() => expect(opened).toEqual([5, 6, 7]));
    expect(nav.selectedMeetingId).toBe(7);
  });

  it("ignores a drop without package or audio and reports a failed import", async () => {
    await shown();
    shell.emit("norv://file-drop", { dropId: "d3", files: [{ name: "slides.pdf" }] });
    shell.emit("norv://file-drop", { dropId: "d4", files: [{ name: "x.ogg" }] });
    await waitFor(() => expect(shell.open("import_audio_file")).toHaveLength(1));
    expect(shell.open("import_audio_file")[0]!.args).toEqual({ dropId: "d4" });
    shell.open("import_audio_file")[0]!.reject("Unreadable audio");
    await waitFor(() => expect(toasts).toEqual(["⚠ Unreadable audio"]));
    expect(nav.section).toBe("today");
  });
});

describe("the drop target", () => {
  it.each([
    { paths: ["/home/u/talk.MP3"], shown: true },
    { paths: ["/home/u/slides.pdf", "/home/u/Board.NORV"], shown: true },
    { paths: ["/home/u/slides.pdf", "/home/u/mp3"], shown: false },
    { paths: [], shown: false },
  ])("is shown while a drag carries a package or audio: $paths", async ({ paths, shown: expected }) => {
    await shown();
    shell.drag({ type: "enter", paths, position: { x: 10, y: 10 } });
    await waitFor(() => expect(screen.queryByTestId("drop-target") !== null).toBe(expected));
    shell.drag({ type: "over", position: { x: 20, y: 20 } });
    await flush();
    expect(screen.queryByTestId("drop-target") !== null).toBe(expected);
  });

  it("goes on leave and on drop", async () => {
    await shown();
    for (const end of ["leave", "drop"] as const) {
      shell.drag({ type: "enter", paths: ["/home/u/a.wav"], position: { x: 10, y: 10 } });
      await waitFor(() => expect(screen.queryByTestId("drop-target")).not.toBeNull());
      shell.drag({ type: end, position: { x: 10, y: 10 } });
      await waitFor(() => expect(screen.queryByTestId("drop-target")).toBeNull());
    }
  });
});

describe("window buttons and keys", () => {
  it("minimise, maximise with the label following the state, and close", async () => {
    const user = userEvent.setup();
    await shown();
    await user.click(screen.getByRole("button", { name: "Minimize" }));
    await user.click(screen.getByRole("button", { name: "Maximize" }));
    await screen.findByRole("button", { name: "Restore" });
    await user.click(screen.getByRole("button", { name: "Close" }));
    await user.keyboard("{Control>}w{/Control}");
    expect(windowCalls).toEqual(["minimize", "toggleMaximize", "close", "close"]);
  });

  it("drags the window from the toolbar's empty parts only", async () => {
    const user = userEvent.setup();
    await shown();
    await user.pointer({ keys: "[MouseLeft]", target: screen.getByTestId("toolbar") });
    await user.click(screen.getByRole("button", { name: "Minimize" }));
    expect(windowCalls).toEqual(["drag", "minimize"]);
  });

  it("draws no window buttons on macOS", async () => {
    appStore.apply(snapshot({ capabilities: { platform: "macos" } }) as never);
    render(MainWindow);
    await screen.findByRole("navigation", { name: "Areas" });
    expect(screen.queryByRole("button", { name: "Minimize" })).toBeNull();
  });
});

describe("storage size", () => {
  it("applies only the newest answer and keeps the last size on failure", async () => {
    await shown();
    await waitFor(() => expect(shell.open("storage_usage")).toHaveLength(1));
    appStore.apply(snapshot({ meetings: [...meetings, { id: 3, title: "New", kind: "meeting", status: "processing", startedAt: "2026-03-02T10:00:00Z" }] }) as never);
    await waitFor(() => expect(shell.open("storage_usage")).toHaveLength(2));
    const [older, newer] = shell.open("storage_usage");
    newer!.resolve({ bytes: 1_500_000_000 });
    await screen.findByText("Local · 1.5 GB used");
    older!.resolve({ bytes: 1 });
    appStore.apply(snapshot() as never);
    await waitFor(() => expect(shell.open("storage_usage")).toHaveLength(1));
    shell.open("storage_usage")[0]!.reject("busy");
    await Promise.resolve();
    await waitFor(() => expect(screen.getByText("Local · 1.5 GB used")).toBeTruthy());
    expect(feedback.toast).toBeNull();
  });
});
