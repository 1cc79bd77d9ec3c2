import { cleanup, render, screen, waitFor } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetNavigation } from "../../lib/main/navigation.svelte";
import { previewCallLog, previewCommands, previewEventBus, resetPreviewState } from "../../lib/preview/backend";
import { appStore } from "../../lib/stores/app.svelte";
import AskMeetingView from "./AskMeetingView.svelte";
import NoteEntryCard from "../notes/NoteEntryCard.svelte";
import SummaryView from "./SummaryView.svelte";
import MeetingDetailView from "./MeetingDetailView.svelte";
import { flush, installFakeShell } from "../../lib/test_shell";
import { calls } from "../../lib/preview/testing";

beforeEach(async () => {
  resetNavigation();
  resetPreviewState();
  previewCallLog.splice(0);
  await appStore.start();
});
afterEach(() => {
  cleanup();
  appStore.reset();
  vi.restoreAllMocks();
});


// The first test here pays for the view's first render; each waits up to 5 s twice.
describe("asking one meeting", { timeout: 20_000 }, () => {
  it("ignores events of another request and empty deltas, and drops a failed question without text", async () => {
    let finish: (value: unknown) => void = () => {};
    let fail: (error: unknown) => void = () => {};
    let asked = false;
    vi.spyOn(previewCommands, "ask_streaming").mockImplementation(
      () => new Promise((resolve, reject) => ((finish = resolve), (fail = reject), (asked = true))),
    );
    const user = userEvent.setup();
    render(AskMeetingView, { meetingId: 1, onjump: () => {} });
    await user.type(screen.getByRole("textbox", { name: "Ask about this meeting…" }), "Who?{Enter}");
    // The call is logged before the command runs: wait until it holds the answer.
    await waitFor(() => expect(asked).toBe(true), { timeout: 5000 });
    const requestId = calls("ask_streaming")[0]!.requestId;
    previewEventBus.emit("norv://ask-stream", { requestId: "other", delta: "Wrong" });
    previewEventBus.emit("norv://ask-stream", { requestId, delta: "" });
    expect(screen.getByText("Thinking…")).toBeTruthy();
    fail("The model is not running.");
    await waitFor(() => expect(screen.queryByText("Who?")).toBeNull(), { timeout: 5000 });
    void finish;
  });

  it("keeps streamed text when the question fails later, and cancels a running stream when it goes", async () => {
    let fail: (error: unknown) => void = () => {};
    let asked = false;
    vi.spyOn(previewCommands, "ask_streaming").mockImplementation(
      () => new Promise((_, reject) => ((fail = reject), (asked = true))),
    );
    const user = userEvent.setup();
    const view = render(AskMeetingView, { meetingId: 1, onjump: () => {} });
    await user.type(screen.getByRole("textbox", { name: "Ask about this meeting…" }), "Who?{Enter}");
    await waitFor(() => expect(asked).toBe(true), { timeout: 5000 });
    const requestId = calls("ask_streaming")[0]!.requestId;
    previewEventBus.emit("norv://ask-stream", { requestId, delta: "Partly" });
    await screen.findByText("Partly");
    view.unmount();
    await waitFor(() => expect(calls("cancel_ask")).toEqual([{ requestId }]), { timeout: 5000 });
    fail("stopped");
  });
});

describe("a note entry", () => {
  it("saving an edited note of three segments sends one segment spanning them all", async () => {
    const segments = [0, 1, 2].map((i) => ({ id: 70 + i, meetingId: 9, speakerLabel: "me", startMs: i * 1000, endMs: i * 1000 + 900, text: `bit ${i}`, words: [] }));
    vi.spyOn(previewCommands, "get_meeting_detail").mockImplementation(() => ({
      meeting: { id: 9 }, segments, speakers: [], actionItems: [], screenshots: [], contextItems: [], summary: null, recordingDirectory: null, hasAudio: false, brund: null,
    }));
    const user = userEvent.setup();
    render(NoteEntryCard, { note: { id: 9, kind: "note", title: "Note", startedAt: "2026-03-02T09:00:00Z", durationSeconds: 45, status: "ready" }, onDelete: () => {} });
    expect(screen.getByText("45 s")).toBeTruthy();
    await user.dblClick(await screen.findByText("bit 0 bit 1 bit 2"));
    const area = screen.getByLabelText("Edit note");
    await user.clear(area);
    await user.type(area, "  bit 0 bit 1 bit 2  {Enter}");
    expect(calls("apply_transcript_edit")).toEqual([]);
    await user.dblClick(await screen.findByText("bit 0 bit 1 bit 2"));
    await user.clear(screen.getByLabelText("Edit note"));
    await user.type(screen.getByLabelText("Edit note"), "All new{Enter}");
    await waitFor(() => expect(calls("apply_transcript_edit")).toHaveLength(1));
    const sent = calls("apply_transcript_edit")[0]!;
    expect(sent.edited).toEqual([{ ...segments[0], text: "All new", endMs: 2900, words: null }]);
  });
});

describe("the summary view", () => {
  const base = { screenshots: [], recordingDirectory: null, templates: [{ id: "x", name: "Board review" }], onregenerate: () => {} };

  it.each([
    [false, "No summary yet"],
    [true, "Generating summary…"],
  ])("without a summary (processing %s) shows %j and cannot be edited", (isProcessing, text) => {
    render(SummaryView, { ...base, summary: null, isProcessing, templateId: "x", onsave: () => {} });
    expect(screen.getByText(text)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Edit summary" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Template" }).textContent).toContain("Board review");
  });

  it("Ctrl+Enter saves, but not while a save runs; the stale notice hides while editing", async () => {
    const onsave = vi.fn();
    const user = userEvent.setup();
    const view = render(SummaryView, { ...base, summary: { markdown: "## Old" }, stale: true, onsave });
    expect(screen.getByRole("status").textContent).toContain("Speakers were changed");
    await user.click(screen.getByRole("button", { name: "Edit summary" }));
    expect(screen.queryByText(/Speakers were changed/)).toBeNull();
    await user.keyboard("{Control>}{Enter}{/Control}");
    expect(onsave).toHaveBeenCalledTimes(1);
    await view.rerender({ ...base, summary: { markdown: "## Old" }, stale: true, onsave, saving: true, isEditing: true });
    await user.keyboard("{Control>}{Enter}{/Control}");
    expect(onsave).toHaveBeenCalledTimes(1);
  });
});

describe("dropping files on the rail", () => {
  it("adds the dropped files that land inside the rail, leaving packages and audio to the main window", async () => {
    const shell = installFakeShell();
    try {
      appStore.apply({ meetings: [], settings: {} });
      render(MeetingDetailView, { meeting: { id: 5, kind: "meeting", title: "Sync", startedAt: "2026-03-02T09:00:00Z", status: "ready" } });
      const detail = shell.open("get_meeting_detail")[0]!;
      detail.resolve({ meeting: { id: 5 }, segments: [], speakers: [], actionItems: [], screenshots: [], contextItems: [], summary: null, recordingDirectory: null, hasAudio: false, brund: null });
      shell.open("list_templates")[0]?.resolve([]);
      const rail = await screen.findByRole("complementary", { name: "Tasks, decisions and attachments" });
      vi.spyOn(rail, "getBoundingClientRect").mockReturnValue({ left: 700, right: 1020, top: 0, bottom: 800, width: 320, height: 800, x: 700, y: 0, toJSON: () => ({}) });
      await flush();
      const file = (name: string) => ({ name, ext: name.split(".").pop() });
      shell.emit("norv://file-drop", { dropId: "outside", files: [file("notes.pdf")], x: 100, y: 100 });
      shell.emit("norv://file-drop", { dropId: "media", files: [file("call.mp3"), file("pack.norv")], x: 800, y: 100 });
      shell.emit("norv://file-drop", { dropId: "nowhere", files: [file("notes.pdf")], x: null, y: null });
      shell.emit("norv://file-drop", { dropId: "inside", files: [file("notes.pdf")], x: 800, y: 100 });
      await flush();
      expect(shell.open("add_finished_meeting_context_files").map((call) => call.args)).toEqual([{ meetingId: 5, dropId: "inside" }]);
    } finally {
      shell.remove();
    }
  });

  it("hints at the drop while files that it takes are dragged over the rail, in device pixels", async () => {
    const shell = installFakeShell();
    const ratio = Object.getOwnPropertyDescriptor(window, "devicePixelRatio");
    Object.defineProperty(window, "devicePixelRatio", { value: 2, configurable: true });
    try {
      appStore.apply({ meetings: [], settings: {} });
      render(MeetingDetailView, { meeting: { id: 5, kind: "meeting", title: "Sync", startedAt: "2026-03-02T09:00:00Z", status: "ready" } });
      shell.open("get_meeting_detail")[0]!.resolve({ meeting: { id: 5 }, segments: [], speakers: [], actionItems: [], screenshots: [], contextItems: [], summary: null, recordingDirectory: null, hasAudio: false, brund: null });
      shell.open("list_templates")[0]?.resolve([]);
      const rail = await screen.findByRole("complementary", { name: "Tasks, decisions and attachments" });
      vi.spyOn(rail, "getBoundingClientRect").mockReturnValue({ left: 700, right: 1020, top: 0, bottom: 800, width: 320, height: 800, x: 700, y: 0, toJSON: () => ({}) });
      await flush();
      const hint = () => screen.queryByText("Drop to add to this meeting") !== null;
      const steps: Array<[Parameters<typeof shell.drag>[0], boolean]> = [
        [{ type: "enter", paths: ["/u/notes.pdf"], position: { x: 1600, y: 200 } }, true],
        // 800 device pixels are 400 CSS pixels: left of the rail.
        [{ type: "over", position: { x: 800, y: 200 } }, false],
        [{ type: "over", position: { x: 1500, y: 1500 } }, true],
        [{ type: "leave" }, false],
        [{ type: "over", position: { x: 1600, y: 200 } }, false],
        [{ type: "enter", paths: ["/u/Pack.NORV", "/u/call.mp3"], position: { x: 1600, y: 200 } }, false],
        [{ type: "enter", paths: ["/u/a.png"], position: { x: 1600, y: 200 } }, true],
        [{ type: "drop", position: { x: 1600, y: 200 } }, false],
      ];
      for (const [notice, expected] of steps) {
        shell.drag(notice);
        await flush();
        expect([notice, hint()]).toEqual([notice, expected]);
      }
    } finally {
      if (ratio) Object.defineProperty(window, "devicePixelRatio", ratio);
      else delete (window as { devicePixelRatio?: number }).devicePixelRatio;
      shell.remove();
    }
  });
});
