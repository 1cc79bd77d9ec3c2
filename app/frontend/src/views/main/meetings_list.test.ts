import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { navigationStore as nav, resetNavigation } from "../../lib/main/navigation.svelte";
import { api } from "../../lib/commands";
import { previewCallLog, resetPreviewState } from "../../lib/preview/backend";
import { appStore, type Snapshot } from "../../lib/stores/app.svelte";
import { feedback } from "../../lib/ui/feedback.svelte";
import MeetingsList from "./MeetingsList.svelte";
import { calls, reduceMotion } from "../../lib/preview/testing";

beforeEach(async () => {
  reduceMotion();
  resetNavigation();
  resetPreviewState(new Date());
  previewCallLog.splice(0);
  await appStore.start();
});
afterEach(() => {
  feedback.current?.answer(false);
  cleanup();
  appStore.reset();
  vi.restoreAllMocks();
});

const withSnapshot = (change: Partial<Snapshot>) => appStore.apply({ ...appStore.snapshot!, ...change });
const rowTitles = () => screen.queryAllByRole("checkbox", { name: /^Select “/ }).map((box) => box.getAttribute("aria-label")!.slice(8, -1));
const chipNames = () =>
  within(screen.getByRole("group", { name: /^Show (meetings|notes)$/ }))
    .queryAllByRole("button")
    .filter((button) => button.closest("[inert]") === null)
    .map((button) => button.textContent!.replace(/\s+/g, " ").trim());
const rowOf = (title: string) => screen.getByRole("checkbox", { name: `Select “${title}”` }).closest("[role=row]") as HTMLElement;

async function list(kind: "meeting" | "note" = "meeting") {
  const user = userEvent.setup();
  render(MeetingsList, { kind });
  return user;
}

describe("meeting mode", () => {
  it("shows the demo's meetings with chips, day groups, states, lengths and projects", async () => {
    await list();
    expect(screen.getByRole("heading", { name: "Meetings" })).toBeTruthy();
    expect(screen.getByText("7 meetings")).toBeTruthy();
    expect(chipNames()).toEqual(["All 7", "Without project 5", "Northwind 2", "Failed 1"]);
    expect(rowTitles()).toEqual([
      "Design Review",
      "Weekly product sync",
      "Website relaunch kickoff",
      "Partner sync",
      "Client call",
      "One-on-one",
      "Sprint retrospective",
    ]);
    expect(screen.getByText("Today")).toBeTruthy();
    expect(within(rowOf("Design Review")).getByText("Transcribing…")).toBeTruthy();
    expect(within(rowOf("Partner sync")).getByText("Failed")).toBeTruthy();
    expect(within(rowOf("Weekly product sync")).getByText("32 min")).toBeTruthy();
    expect(within(rowOf("Weekly product sync")).getByText("Northwind")).toBeTruthy();
    expect(within(rowOf("Client call")).queryByText("Northwind")).toBeNull();
  });

  it.each([
    ["every column fits", 2000, ["Title", "Project", "Length", "Time"]],
    ["the length does not fit", 600, ["Title", "Project", "Time"]],
    ["no optional column fits", 1, ["Title", "Time"]],
  ])("draws a row's cells under their headers when %s", async (_, width, shown) => {
    vi.stubGlobal("ResizeObserver", class { observe() {} disconnect() {} });
    onTestFinished(() => void vi.unstubAllGlobals());
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(width);
    await list();
    const headers = screen.getAllByRole("columnheader").map((header) => header.textContent!.trim());
    expect(headers).toEqual(["", ...shown, "More"]);
    const cells = [...rowOf("Weekly product sync").querySelector("[data-row-key]")!.children].map((cell) => cell.textContent!.trim());
    const texts: Record<string, string> = { Title: "Weekly product sync", Project: "Northwind", Length: "32 min" };
    expect(cells.slice(0, -1)).toEqual(shown.slice(0, -1).map((name) => texts[name]));
    expect(cells.at(-1)).toMatch(/^\d{1,2}:\d{2}/);
  });

  it("shows the stage of the meeting being processed even while its status is still ready", async () => {
    const meetings = appStore.meetings as Array<{ id: number; status: string }>;
    withSnapshot({ meetings: meetings.map((m) => ({ ...m, status: m.status === "processing" ? "ready" : m.status })), processingMeetingId: 1, processingStage: "Summarising…" });
    await list();
    expect(within(rowOf("Weekly product sync")).getByText("Summarising…")).toBeTruthy();
    expect(within(rowOf("Design Review")).queryByText(/…$/)).toBeNull();
  });

  it("narrows by search and chip, keeping the failed chip while chosen", async () => {
    const user = await list();
    await user.type(screen.getByRole("searchbox", { name: "Search meetings" }), "SYNC");
    expect(rowTitles()).toEqual(["Weekly product sync", "Partner sync"]);
    expect(chipNames()).toEqual(["All 2", "Without project 1", "Northwind 1", "Failed 1"]);
    await user.click(screen.getByRole("button", { name: /^Failed/ }));
    expect(rowTitles()).toEqual(["Partner sync"]);
    const meetings = appStore.meetings as Array<{ status: string }>;
    withSnapshot({ meetings: meetings.map((m) => ({ ...m, status: m.status === "failed" ? "ready" : m.status })) });
    await waitFor(() => expect(chipNames()).toContain("Failed 0"));
    await user.click(screen.getByRole("button", { name: /^All/ }));
    expect(chipNames()).not.toContain("Failed 0");
  });

  it("offers to clear a search that finds nothing and puts the focus back into the search field", async () => {
    const user = await list();
    const search = screen.getByRole("searchbox", { name: "Search meetings" });
    await user.type(search, "zzz");
    expect(screen.getByText("Nothing matches the search or filter.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Clear search and filter" }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("searchbox", { name: "Search meetings" })));
    expect([(document.activeElement as HTMLInputElement).value, rowTitles().length]).toEqual(["", 7]);
  });

  it("filters by client and keeps the filter in the navigation store", async () => {
    const user = await list();
    await user.click(screen.getByRole("button", { name: /^Filter/ }));
    await user.click(await screen.findByRole("button", { name: "Client" }));
    await user.click(await screen.findByRole("menuitemradio", { name: "Northwind" }));
    expect(nav.selectedFirmId).toBe("firm-1");
    await waitFor(() => expect(screen.queryByRole("button", { name: "Client" })).toBeNull());
    expect(rowTitles()).toEqual(["Weekly product sync", "Website relaunch kickoff"]);
    expect(screen.getByRole("button", { name: /Client filter on/ })).toBeTruthy();
  });

  it("opens a row, leaving the client filter", async () => {
    nav.show("meetings");
    nav.selectedFirmId = "firm-1";
    const user = await list();
    await user.click(within(rowOf("Website relaunch kickoff")).getByText("Website relaunch kickoff"));
    expect([nav.selectedMeetingId, nav.detailOpen, nav.selectedFirmId]).toEqual([2, true, "firm-1"]);
  });

  it("drops rows that a search hides from the selection", async () => {
    const user = await list();
    await user.click(screen.getByRole("checkbox", { name: "Select “Weekly product sync”" }));
    await user.click(screen.getByRole("checkbox", { name: "Select “Client call”" }));
    expect(within(screen.getByRole("toolbar", { name: "Edit selection" })).getByText("2 selected")).toBeTruthy();
    await user.type(screen.getByRole("searchbox", { name: "Search meetings" }), "weekly");
    expect(within(screen.getByRole("toolbar", { name: "Edit selection" })).getByText("1 selected")).toBeTruthy();
    await user.clear(screen.getByRole("searchbox", { name: "Search meetings" }));
    expect(within(screen.getByRole("toolbar", { name: "Edit selection" })).getByText("1 selected")).toBeTruthy();
  });

  it("deletes the selection after confirming, in one call", async () => {
    const user = await list();
    await user.click(screen.getByRole("checkbox", { name: "Select “Weekly product sync”" }));
    await user.click(screen.getByRole("checkbox", { name: "Select “Client call”" }));
    await user.click(within(screen.getByRole("toolbar", { name: "Edit selection" })).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(feedback.current?.title).toBe("Delete 2 meetings?"));
    expect(feedback.current).toMatchObject({ tone: "destructive", confirmLabel: "Delete" });
    feedback.current!.answer(true);
    await waitFor(() => expect(calls("delete_meetings")).toEqual([{ meetingIds: [1, 3] }]));
    await waitFor(() => expect(screen.queryByRole("toolbar", { name: "Edit selection" })).toBeNull());
  });

  it("assigns the selection to a project from the batch bar", async () => {
    const user = await list();
    await user.click(screen.getByRole("checkbox", { name: "Select “Client call”" }));
    await user.click(within(screen.getByRole("toolbar", { name: "Edit selection" })).getByRole("button", { name: "Assign project" }));
    await user.click(await screen.findByRole("menuitem", { name: "Support rollout" }));
    await waitFor(() => expect(calls("assign_meetings")).toEqual([{ meetingIds: [3], engagementId: "project-2" }]));
  });

  it.each([
    ["Partner sync", "Retry processing", "retry_processing", { meetingId: 7 }],
    ["Client call", "Auto-title with AI", "auto_title", { meetingId: 3 }],
    ["Client call", "Export Norv package…", "export_meeting_package", { meetingId: 3 }],
  ])("the row menu of %s sends %s", async (title, entry, command, args) => {
    const user = await list();
    await user.click(within(rowOf(title)).getByRole("button", { name: "More" }));
    await user.click(await screen.findByRole("menuitem", { name: entry }));
    await waitFor(() => expect(calls(command)).toEqual([args]));
  });

  it("offers retry only for failed items and auto-title only for ready meetings", async () => {
    const user = await list();
    await user.click(within(rowOf("Partner sync")).getByRole("button", { name: "More" }));
    const entries = (await screen.findAllByRole("menuitem")).map((item) => item.textContent!.trim());
    expect(entries).toEqual(["Assign to project", "Retry processing", "Export Norv package…", "Delete"]);
  });

  it("opens the row menu from the keyboard for the focused row and sends for that row", async () => {
    const user = await list();
    within(rowOf("Client call")).getByRole("button", { name: "More" }).focus();
    await user.keyboard("{ArrowDown}");
    await user.click(await screen.findByRole("menuitem", { name: "Export Norv package…" }));
    await waitFor(() => expect(calls("export_meeting_package")).toEqual([{ meetingId: 3 }]));
    await user.click(within(rowOf("One-on-one")).getByRole("button", { name: "More" }));
    await user.click(await screen.findByRole("menuitem", { name: "Export Norv package…" }));
    await waitFor(() => expect(calls("export_meeting_package")).toEqual([{ meetingId: 3 }, { meetingId: 4 }]));
  });

  it("assigns one meeting to no project from its row menu", async () => {
    const user = await list();
    await user.click(within(rowOf("Weekly product sync")).getByRole("button", { name: "More" }));
    await user.click(await screen.findByRole("menuitem", { name: "Assign to project" }));
    await user.click(await screen.findByRole("menuitem", { name: "No project" }));
    await waitFor(() => expect(calls("set_meeting_project")).toEqual([{ meetingId: 1, engagementId: null }]));
  });

  it("deletes one meeting from its row menu after naming it", async () => {
    const user = await list();
    await user.click(within(rowOf("Client call")).getByRole("button", { name: "More" }));
    await user.click(await screen.findByRole("menuitem", { name: "Delete" }));
    await waitFor(() => expect(feedback.current?.title).toBe("Delete this meeting?"));
    expect(feedback.current?.message).toBe("“Client call” and its transcript, summary and audio will be permanently deleted. This can't be undone.");
    feedback.current!.answer(true);
    await waitFor(() => expect(calls("delete_meeting")).toEqual([{ meetingId: 3 }]));
  });

  it("drops the project parts when no firm has projects", async () => {
    const tree = (appStore.snapshot as Record<string, any>).projectTree;
    withSnapshot({ projectTree: { inbox: tree.inbox, firms: [] } });
    const user = await list();
    expect(chipNames()).toEqual(["All 7", "Failed 1"]);
    expect(screen.queryByRole("button", { name: /^Filter/ })).toBeNull();
    expect(screen.queryByRole("columnheader", { name: "Project" })).toBeNull();
    await user.click(within(rowOf("Client call")).getByRole("button", { name: "More" }));
    expect((await screen.findAllByRole("menuitem")).map((item) => item.textContent!.trim())).not.toContain("Assign to project");
  });

  it.each([
    ["opens the first new meeting", [9, 10], true, 9],
    ["stays on the list when the chooser is cancelled", [], false, null],
    ["stays on the list when nothing comes back", undefined, false, null],
  ])("importing audio through the file chooser %s", async (_, answer, opened, id) => {
    const user = await list();
    nav.show("meetings");
    const importing = vi.spyOn(api, "importAudioFile").mockResolvedValue(answer);
    await user.click(screen.getByRole("button", { name: "Import audio" }));
    expect(importing).toHaveBeenCalledWith(null);
    await Promise.resolve();
    await waitFor(() => expect([nav.detailOpen, nav.selectedMeetingId]).toEqual([opened, id]));
    expect(nav.section).toBe("meetings");
  });

  it("shows the record action once, in the empty state, when there are no meetings", async () => {
    withSnapshot({ meetings: [] });
    const user = await list();
    expect(screen.getByText("No meetings yet")).toBeTruthy();
    const buttons = screen.getAllByRole("button", { name: "Record meeting" });
    expect(buttons).toHaveLength(1);
    await user.click(buttons[0]!);
    await waitFor(() => expect(calls("toggle_recording")).toEqual([{}]));
  });

  it.each([
    [{ state: "recording", startedAt: new Date().toISOString() }, "End recording", false],
    [{ state: "stopping", startedAt: new Date().toISOString() }, "Finishing…", true],
  ])("the record button while %j reads %s", async (recording, label, disabled) => {
    withSnapshot({ recording });
    await list();
    expect((screen.getByRole("button", { name: label }) as HTMLButtonElement).disabled).toBe(disabled);
  });
});

describe("note mode", () => {
  it("lists notes without length or auto-title and deletes two with the note title and the meetings message", async () => {
    const note = (appStore.meetings as Array<Record<string, unknown>>).find((m) => m.kind === "note")!;
    withSnapshot({ meetings: [...appStore.meetings, { ...note, id: 20, title: "Second thought" }] });
    const user = await list("note");
    expect(screen.getByText("2 notes")).toBeTruthy();
    expect(screen.queryByRole("columnheader", { name: "Length" })).toBeNull();
    await user.click(within(rowOf("Second thought")).getByRole("button", { name: "More" }));
    expect((await screen.findAllByRole("menuitem")).map((item) => item.textContent!.trim())).not.toContain("Auto-title with AI");
    await user.keyboard("{Escape}");
    await user.click(screen.getByRole("checkbox", { name: "Select “Second thought”" }));
    await user.click(screen.getByRole("checkbox", { name: `Select “${String(note.title)}”` }));
    await user.click(within(screen.getByRole("toolbar", { name: "Edit selection" })).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(feedback.current?.title).toBe("Delete 2 notes?"));
    expect(feedback.current?.message).toBe(
      "The selected meetings with their transcripts, summaries and audio will be permanently deleted. This can't be undone.",
    );
  });

  it("opens a note as a note", async () => {
    const user = await list("note");
    await user.click(screen.getByText("Call the printer about the flyer proofs"));
    expect([nav.selectedNoteId, nav.detailOpen]).toEqual([8, true]);
  });

  it.each([
    [true, "toggle_quick_note", null],
    [false, null, "notes"],
  ])("the empty state's note action with quick notes %s", async (enabled, command, pane) => {
    withSnapshot({ meetings: [], settings: { ...appStore.settings, enableQuickNotes: enabled } });
    const user = await list("note");
    expect(screen.getByText("No notes yet")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Try a note" }));
    if (command) await waitFor(() => expect(calls(command)).toEqual([{}]));
    expect(nav.settingsPage?.pane ?? null).toBe(pane);
  });

  it("disables the note button while a meeting records", async () => {
    withSnapshot({ recording: { state: "recording", startedAt: new Date().toISOString() } });
    await list("note");
    expect((screen.getByRole("button", { name: "Note" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
