import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, setToastSink } from "../../lib/commands";
import { navigationStore as nav, resetNavigation } from "../../lib/main/navigation.svelte";
import { previewCallLog, resetPreviewState } from "../../lib/preview/backend";
import { appStore, type Snapshot } from "../../lib/stores/app.svelte";
import { feedback } from "../../lib/ui/feedback.svelte";
import DictationDetail from "./DictationDetail.svelte";
import DictationsList from "./DictationsList.svelte";
import NoteDetail from "./NoteDetail.svelte";
import NoteEntryCard from "../notes/NoteEntryCard.svelte";
import { calls, reduceMotion } from "../../lib/preview/testing";

let toasts: string[];
beforeEach(async () => {
  reduceMotion();
  toasts = [];
  setToastSink((text) => toasts.push(text));
  resetNavigation();
  resetPreviewState(new Date());
  await appStore.start();
  await api.updateSettings({ ...JSON.parse(JSON.stringify(appStore.settings)), keepDictationHistory: true });
  await waitFor(() => expect((appStore.snapshot as any).dictation.history.length).toBe(3));
  previewCallLog.splice(0);
});
afterEach(() => {
  feedback.current?.answer(false);
  cleanup();
  appStore.reset();
  vi.restoreAllMocks();
});

const withSnapshot = (change: Partial<Snapshot>) => appStore.apply({ ...appStore.snapshot!, ...change });
const setting = (change: object) => withSnapshot({ settings: { ...appStore.settings, ...change } });
const rows = () => screen.queryAllByRole("checkbox", { name: /^Select “/ }).map((box) => box.getAttribute("aria-label"));

describe("the dictations list", () => {
  it("shows the not-kept state without a filter bar while the history is off, even with entries", () => {
    setting({ keepDictationHistory: false });
    render(DictationsList);
    expect(screen.getByText("Dictations are not kept in the history.")).toBeTruthy();
    expect(screen.queryByRole("searchbox")).toBeNull();
    expect(rows()).toEqual([]);
  });

  it("lists the history by day and narrows by search, a search of blanks matching all", async () => {
    const user = userEvent.setup();
    render(DictationsList);
    expect(screen.getByText("3 dictations")).toBeTruthy();
    // Newest first, each named by its first 40 characters.
    expect(rows()).toEqual([
      "Select “Bitte die Folien für Donnerstag noch ein”",
      "Select “Erinnerung: das Angebot an Northwind bis”",
      "Select “Neue Idee für den Newsletter notieren.”",
    ]);
    expect(screen.getByText("14 s")).toBeTruthy();
    const search = screen.getByRole("searchbox", { name: "Search dictations" });
    await user.type(search, "   ");
    expect(rows().length).toBe(3);
    await user.type(search, "northwind");
    expect(rows().length).toBe(1);
    await user.clear(search);
    await user.type(search, "zzz");
    await user.click(screen.getByRole("button", { name: "Clear search and filter" }));
    expect(rows().length).toBe(3);
  });

  it("copies the selection as paragraphs and deletes it one entry after the other", async () => {
    const user = userEvent.setup();
    const write = vi.spyOn(navigator.clipboard, "writeText").mockResolvedValue();
    render(DictationsList);
    await user.click(screen.getByRole("checkbox", { name: /^Select “Bitte/ }));
    await user.click(screen.getByRole("checkbox", { name: /^Select “Neue/ }));
    const bar = screen.getByRole("toolbar", { name: "Edit selection" });
    await user.click(within(bar).getByRole("button", { name: "Copy" }));
    // The clipboard module loads on the first copy.
    await waitFor(() =>
      expect(write).toHaveBeenCalledWith("Bitte die Folien für Donnerstag noch einmal prüfen.\n\nNeue Idee für den Newsletter notieren."),
    );
    await user.click(within(bar).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(feedback.current?.title).toBe("Delete 2 dictations?"));
    expect(feedback.current?.message).toBe("Their text and audio will be permanently deleted. This can't be undone.");
    feedback.current!.answer(true);
    await waitFor(() => expect(calls("delete_dictation")).toEqual([{ id: "dictation-3" }, { id: "dictation-1" }]));
    await waitFor(() => expect(screen.queryByRole("toolbar", { name: "Edit selection" })).toBeNull());
  });

  it("stops a batch delete at the first failure and shows it", async () => {
    const user = userEvent.setup();
    vi.spyOn(api, "deleteDictation").mockResolvedValueOnce(undefined).mockRejectedValueOnce("The history file is read-only.");
    render(DictationsList);
    for (const box of screen.getAllByRole("checkbox", { name: /^Select “/ })) await user.click(box);
    await user.click(within(screen.getByRole("toolbar", { name: "Edit selection" })).getByRole("button", { name: "Delete" }));
    feedback.current!.answer(true);
    await waitFor(() => expect(toasts).toEqual(["⚠ The history file is read-only."]));
    expect(api.deleteDictation).toHaveBeenCalledTimes(2);
  });
});

describe("the dictation detail", () => {
  it("selects the following entry after a delete, and none after the last", async () => {
    const user = userEvent.setup();
    nav.selectDictation("dictation-2");
    render(DictationDetail);
    expect(screen.getByText("Erinnerung: das Angebot an Northwind bis Freitag schicken.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(feedback.current?.confirmLabel).toBe("Delete dictation"));
    feedback.current!.answer(true);
    await waitFor(() => expect(nav.selectedDictationId).toBe("dictation-1"));
    expect(calls("delete_dictation")).toEqual([{ id: "dictation-2" }]);
    await user.click(await screen.findByRole("button", { name: "Delete" }));
    feedback.current!.answer(true);
    await waitFor(() => expect(nav.selectedDictationId).toBeNull());
  });

  it("keeps the selection and shows the failure when the delete fails", async () => {
    const user = userEvent.setup();
    vi.spyOn(api, "deleteDictation").mockRejectedValueOnce("Disk full");
    nav.selectDictation("dictation-3");
    render(DictationDetail);
    await user.click(screen.getByRole("button", { name: "Delete" }));
    feedback.current!.answer(true);
    await waitFor(() => expect(toasts).toEqual(["⚠ Disk full"]));
    expect(nav.selectedDictationId).toBe("dictation-3");
  });

  it("shows the copy failure with its prefix", async () => {
    const user = userEvent.setup();
    vi.spyOn(navigator.clipboard, "writeText").mockRejectedValue(new Error("denied"));
    render(DictationDetail);
    await user.click(screen.getByRole("button", { name: "Copy" }));
    await waitFor(() => expect(toasts).toEqual(["⚠ Couldn't copy to the clipboard. denied"]));
  });
});

describe("the note detail", () => {
  it("shows the first note without a selection, and the shortcut problem", async () => {
    const snapshot = appStore.snapshot as any;
    withSnapshot({ quickNote: { ...snapshot.quickNote, hotkey: { status: "unavailable" } } } as never);
    render(NoteDetail);
    expect(screen.getByText(/^1 dictated · hold Ctrl\+Alt\+N anywhere/)).toBeTruthy();
    expect(screen.getByText(/This desktop session doesn't offer global shortcuts/)).toBeTruthy();
    expect(await screen.findByText("Call the printer about the flyer proofs before Friday.")).toBeTruthy();
  });

  it("asks before deleting the note and sends delete_meeting", async () => {
    const user = userEvent.setup();
    render(NoteDetail);
    await user.click(await screen.findByRole("button", { name: "Delete" }));
    await waitFor(() => expect(feedback.current?.title).toBe("Delete this note?"));
    expect(feedback.current).toMatchObject({ tone: "destructive", confirmLabel: "Delete note" });
    feedback.current!.answer(true);
    await waitFor(() => expect(calls("delete_meeting")).toEqual([{ meetingId: 8 }]));
  });

  it("shows the empty state with the hold trigger when there are no notes", () => {
    withSnapshot({ meetings: (appStore.meetings as Array<{ kind: string }>).filter((m) => m.kind !== "note") } as never);
    render(NoteDetail);
    expect(screen.getByText("No notes yet")).toBeTruthy();
    expect(screen.getByText(/^Hold Ctrl\+Alt\+N in any app and speak/)).toBeTruthy();
  });
});

describe("the note card", () => {
  const note = (change: Record<string, unknown> = {}) => ({
    id: 8, title: "Call the printer", startedAt: new Date().toISOString(), durationSeconds: 12, status: "ready", ...change,
  });
  const text = "Call the printer about the flyer proofs before Friday.";

  it.each([
    [45, "45 s"],
    [125, "2 min"],
    [0, null],
  ])("tells a length of %d seconds as %j", (seconds, shown) => {
    render(NoteEntryCard, { note: note({ durationSeconds: seconds }), onDelete: () => {} });
    if (shown) expect(screen.getByText(shown)).toBeTruthy();
    else expect(screen.queryByText(/^\d+ (s|min)$/)).toBeNull();
  });

  it("edits in place: a double click opens the editor, blanks around an unchanged text send nothing, Enter saves a change", async () => {
    const user = userEvent.setup();
    render(NoteEntryCard, { note: note(), onDelete: () => {} });
    await user.dblClick(await screen.findByText(text));
    const editor = screen.getByRole("textbox", { name: "Edit note" }) as HTMLTextAreaElement;
    expect(document.activeElement).toBe(editor);
    await user.type(editor, "  {Enter}");
    expect(screen.queryByRole("textbox", { name: "Edit note" })).toBeNull();
    expect(calls("update_segment_text")).toEqual([]);
    await user.dblClick(screen.getByText(text));
    await user.type(screen.getByRole("textbox", { name: "Edit note" }), " Thanks!{Enter}");
    await waitFor(() => expect(calls("update_segment_text")).toEqual([{ segmentId: 8000, text: text + " Thanks!" }]));
    expect(await screen.findByText(text + " Thanks!")).toBeTruthy();
  });

  it("saves a note of several segments as one segment spanning them all, and keeps the editor when saving fails", async () => {
    const segments = [
      { id: 1, meetingId: 8, speakerLabel: "me", startMs: 0, endMs: 4000, text: "One.", words: [{ startMs: 0 }] },
      { id: 2, meetingId: 8, speakerLabel: "me", startMs: 4000, endMs: 9000, text: "Two." },
      { id: 3, meetingId: 8, speakerLabel: "me", startMs: 9000, endMs: 12000, text: "Three." },
    ];
    vi.spyOn(api, "getMeetingDetail").mockResolvedValue({ segments, actionItems: [], brund: null });
    const edit = vi.spyOn(api, "applyTranscriptEdit").mockRejectedValueOnce("The note is being processed.").mockResolvedValue(null);
    const user = userEvent.setup();
    render(NoteEntryCard, { note: note(), onDelete: () => {} });
    await user.dblClick(await screen.findByText("One. Two. Three."));
    const editor = screen.getByRole("textbox", { name: "Edit note" });
    await user.clear(editor);
    await user.type(editor, "One, two, three.{Enter}");
    await waitFor(() => expect(toasts).toEqual(["⚠ The note is being processed."]));
    expect(screen.getByRole("textbox", { name: "Edit note" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(edit).toHaveBeenCalledTimes(2));
    expect(edit.mock.calls[1]).toEqual([8, segments, [{ ...segments[0], text: "One, two, three.", endMs: 12000, words: null }]]);
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Edit note" })).toBeNull());
  });

  it("cannot save an empty text, and Escape leaves the editor", async () => {
    const user = userEvent.setup();
    render(NoteEntryCard, { note: note(), onDelete: () => {} });
    await user.dblClick(await screen.findByText(text));
    await user.clear(screen.getByRole("textbox", { name: "Edit note" }));
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    await user.keyboard("{Enter}");
    expect(screen.getByRole("textbox", { name: "Edit note" })).toBeTruthy();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("textbox", { name: "Edit note" })).toBeNull();
    expect(calls("update_segment_text")).toEqual([]);
  });

  it("assigns a project from its menu and shows a failed retry of a failed note", async () => {
    vi.spyOn(api, "retryProcessing").mockRejectedValueOnce("Busy");
    const user = userEvent.setup();
    const { unmount } = render(NoteEntryCard, { note: note(), onDelete: () => {} });
    await user.click(await screen.findByRole("button", { name: "Assign to project" }));
    await user.click(await screen.findByRole("menuitem", { name: "Northwind" }));
    await user.click(await screen.findByRole("menuitem", { name: "Website relaunch" }));
    await waitFor(() => expect(calls("set_meeting_project")).toEqual([{ meetingId: 8, engagementId: "project-1" }]));
    unmount();
    render(NoteEntryCard, { note: note({ status: "failed" }), onDelete: () => {} });
    await user.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(toasts).toEqual(["⚠ The retry couldn't be started. Busy"]));
  });
});
