import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../commands";
import { translator } from "../i18n/translate.svelte";
import { navigationStore, resetNavigation } from "../main/navigation.svelte";
import { askRows, dictationTitle, meetingItem, paletteProviders } from "./sources";
import { paletteStore, recentStorageKey, resetPalette } from "./store.svelte";
import type { PaletteItem } from "./types";

beforeEach(() => {
  translator.setLanguage("en");
  resetNavigation();
});
afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

const meetings = [
  { id: 1, title: "Weekly sync", kind: "meeting", startedAt: "2026-03-02T09:00:00", durationSeconds: 1920, attendees: ["Sam", "Robin"], status: "ready" },
  { id: 2, title: "Broken call", kind: "meeting", startedAt: "2026-03-01T09:00:00", attendees: ["Sam"], status: "failed" },
  { id: 3, title: "Idea", kind: "note", startedAt: "2026-03-01T12:00:00", status: "ready" },
];

async function itemsOf(id: string, snapshot: Record<string, unknown> = {}): Promise<PaletteItem[]> {
  const provider = paletteProviders({ snapshot: { meetings, settings: {}, ...snapshot }, platform: "linux" }).find((p) => p.id === id)!;
  return provider.load();
}

describe("norv's palette sources", () => {
  it("describes meetings and notes, a failed one with its warning", () => {
    expect(meetingItem(meetings[0]!, meetings)).toMatchObject({
      id: "meeting:1",
      glyph: "M",
      meta: "Mar 2, 2026 · 2 participants",
      keywords: ["Sam", "Robin"],
      preview: { kind: "Meeting", facts: [{ label: "Date" }, { label: "Duration", value: "32 min" }, { label: "Participants", value: "Sam, Robin" }] },
    });
    expect(meetingItem(meetings[1]!, meetings).meta).toBe("⚠ Mar 1, 2026 · 1 participant · Processing failed");
    expect(meetingItem(meetings[2]!, meetings)).toMatchObject({ id: "note:3", glyph: "N", meta: "Mar 1, 2026" });
    meetingItem(meetings[2]!, meetings).run();
    expect([navigationStore.section, navigationStore.selectedNoteId]).toEqual(["notes", 3]);
  });

  it.each([
    ["", "Dictation"],
    ["  \nsecond line", "second line"],
    ["First line\nsecond", "First line"],
    ["x".repeat(80), "x".repeat(80)],
    ["x".repeat(81), "x".repeat(79) + "…"],
  ])("titles the dictation %j as %j", (text, title) => expect(dictationTitle(text)).toBe(title));

  it("sends quick notes to their settings while they are off, and records through toggle_recording", async () => {
    const toggle = vi.spyOn(api, "toggleRecording").mockResolvedValue(undefined);
    const commands = await itemsOf("commands", { settings: { enableQuickNotes: false }, recording: { state: "recording" } });
    const note = commands.find((item) => item.id === "cmd:note")!;
    expect(note.meta).toBe("Off — opens Notes & dictation settings");
    note.run();
    expect(navigationStore.settingsPage).toEqual({ pane: "notes" });
    const record = commands.find((item) => item.id === "cmd:record")!;
    expect(record.title).toBe("End recording");
    await record.run();
    expect(toggle).toHaveBeenCalledOnce();
    const stopping = (await itemsOf("commands", { recording: { state: "stopping" } })).find((item) => item.id === "cmd:record")!;
    expect([stopping.disabled, stopping.meta]).toEqual([true, "Finishing…"]);
  });

  it("lists open tasks only and fails the source when the tasks cannot be read", async () => {
    vi.spyOn(api, "allActionItems").mockResolvedValueOnce([
      { id: 1, kind: "task", text: "Send offer", done: true, meetingId: 1, assignee: "Sam" },
      { id: 2, kind: "decision", text: "Ship it", done: false },
      { id: 3, kind: "task", text: "Old", done: false, archived: true },
    ]);
    expect((await itemsOf("tasks")).map((item) => [item.id, item.meta])).toEqual([["task:1", "Completed · Weekly sync · Sam"]]);
    vi.spyOn(api, "allActionItems").mockRejectedValueOnce("database locked");
    await expect(itemsOf("tasks")).rejects.toBe("database locked");
  });

  it("offers to ask the open meeting only while its detail shows, and never for a note", () => {
    const snapshot = { meetings };
    expect(askRows("who decided", snapshot).map((row) => row.id)).toEqual(["ask:norv"]);
    navigationStore.selectMeeting(1);
    const rows = askRows("who decided", snapshot);
    expect(rows.map((row) => [row.id, row.title, row.meta])).toEqual([
      ["ask:meeting", "Ask this meeting: who decided", "Answer from “Weekly sync”"],
      ["ask:norv", "Ask norv: who decided", "Answer from all your meetings"],
    ]);
    rows[0]!.run();
    expect([navigationStore.requestedMeetingQuestion, navigationStore.requestedDetailTab]).toEqual(["who decided", "ask"]);
    navigationStore.openSettings("general");
    expect(askRows("who decided", snapshot).map((row) => row.id)).toEqual(["ask:norv"]);
    navigationStore.closeSettings();
    navigationStore.selectMeeting(3);
    expect(askRows("who decided", snapshot).map((row) => row.id)).toEqual(["ask:norv"]);
    expect(askRows("", snapshot)).toEqual([]);
  });

  it("numbers the pages with their shortcut", async () => {
    const pages = await itemsOf("pages");
    expect(pages.map((item) => `${item.id} ${item.meta}`)).toEqual([
      "page:today Ctrl+1",
      "page:tasks Ctrl+2",
      "page:meetings Ctrl+3",
      "page:notes Ctrl+4",
      "page:dictations Ctrl+5",
      "page:people Ctrl+6",
      "page:settings Ctrl+,",
    ]);
  });
});

describe("palette store", () => {
  it("keeps eight recent ids, newest first, and reads back only strings", () => {
    const store = resetPalette();
    for (const id of ["a", "b", "c", "d", "e", "f", "g", "h", "i", "b"]) store.remember(id);
    expect(store.recent).toEqual(["b", "i", "h", "g", "f", "e", "d", "c"]);
    expect(JSON.parse(localStorage.getItem(recentStorageKey)!)).toEqual(store.recent);
    localStorage.setItem(recentStorageKey, JSON.stringify(["x", 3, null, "y"]));
    expect(resetPalette().recent).toEqual(["x", "y"]);
    localStorage.setItem(recentStorageKey, "{broken");
    expect(resetPalette().recent).toEqual([]);
  });

  it("closes the palette when the overview opens", () => {
    const store = resetPalette();
    store.toggle();
    store.showOverview();
    expect([store.open, store.overview]).toEqual([false, true]);
    expect(paletteStore).toBe(store);
  });
});
