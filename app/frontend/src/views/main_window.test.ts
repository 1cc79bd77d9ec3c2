import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetNavigation, navigationStore as nav } from "../lib/main/navigation.svelte";
import { previewCallLog, previewEventBus, resetPreviewState } from "../lib/preview/backend";
import { appStore, type Snapshot } from "../lib/stores/app.svelte";
import { pendingSettingsAction } from "../lib/stores/pending_settings.svelte";
import { expireToast, feedback } from "../lib/ui/feedback.svelte";
import { pushLayer } from "../lib/ui/layers.svelte";
import MainWindow from "./MainWindow.svelte";
import { reduceMotion } from "../lib/preview/testing";

const navigation = () => resetNavigation();

beforeEach(async () => {
  reduceMotion();
  localStorage.clear();
  navigation();
  resetPreviewState(new Date());
  previewCallLog.splice(0);
  await appStore.start();
});
afterEach(() => {
  cleanup();
  appStore.reset();
  expireToast();
  pendingSettingsAction.pending = null;
  vi.restoreAllMocks();
  history.replaceState(null, "", "/");
});

const commands = () => previewCallLog.map((entry) => entry.cmd);
const body = () => screen.getByTestId("main-body");
const withSnapshot = (change: Partial<Snapshot>) => appStore.apply({ ...appStore.snapshot!, ...change });

async function shown() {
  const view = render(MainWindow);
  await screen.findByRole("button", { name: /^Meetings/ });
  return view;
}

describe("the sidebar", () => {
  it("lists the pages in their groups with the demo's counts and the storage size", async () => {
    await shown();
    const nav = screen.getByRole("navigation", { name: "Areas" });
    const names = [...nav.querySelectorAll("button[aria-label]")].map((button) => button.getAttribute("aria-label"));
    expect(names).toEqual(
      expect.arrayContaining(["Today, 2 to do", "Tasks, 5 open", "Meetings, 7 meetings", "Notes, 1 note", "Dictations", "People", "Settings"]),
    );
    expect(names.indexOf("Today, 2 to do")).toBeLessThan(names.indexOf("Meetings, 7 meetings"));
    await waitFor(() => expect(screen.getByText("Local · 2.4 GB used")).toBeTruthy());
    expect(screen.getByRole("button", { name: "Today, 2 to do" }).getAttribute("aria-current")).toBe("page");
  });

  it("caps the tasks badge at 99+ but not the meetings count", async () => {
    const many = Array.from({ length: 150 }, (_, index) => ({ id: index + 1, title: `M${index}`, kind: "meeting", status: "ready", startedAt: new Date(2026, 2, 1).toISOString() }));
    withSnapshot({ openTaskCount: 100, meetings: many });
    await shown();
    expect(screen.getByRole("button", { name: "Tasks, 100 open" }).textContent).toContain("99+");
    expect(screen.getByRole("button", { name: "Meetings, 150 meetings" }).textContent).toContain("150");
  });

  it("switches pages on click and marks none current while the settings sheet is open", async () => {
    const user = userEvent.setup();
    await shown();
    await user.click(screen.getByRole("button", { name: /^Notes/ }));
    expect(body().dataset.section).toBe("notes");
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.getByTestId("settings-sheet")).toBeTruthy();
    expect(screen.getByRole("navigation", { name: "Areas" }).querySelector("[aria-current=page]")?.getAttribute("aria-label")).toBe("Settings");
  });

  it("ends a running recording from its status card", async () => {
    const user = userEvent.setup();
    withSnapshot({ recording: { state: "recording", startedAt: new Date(Date.now() - 65_000).toISOString() } });
    await shown();
    // The card's clock ticks each second; a loaded machine may show it a tick late.
    await waitFor(() => expect(screen.getByTestId("recording-status").textContent).toMatch(/01:0\d/), {
      timeout: 5000,
    });
    await user.click(screen.getByRole("button", { name: "End" }));
    await waitFor(() => expect(commands()).toContain("toggle_recording"));
  });
});

describe("keys", () => {
  it("switch pages with Ctrl and a digit and ignore digits without a page", async () => {
    const user = userEvent.setup();
    await shown();
    await user.keyboard("{Control>}3{/Control}");
    expect(body().dataset.section).toBe("meetings");
    await user.keyboard("{Control>}6{/Control}");
    expect(body().dataset.section).toBe("people");
    await user.keyboard("{Control>}8{/Control}");
    await user.keyboard("{Control>}{Shift>}1{/Shift}{/Control}");
    expect(body().dataset.section).toBe("people");
  });

  it("Ctrl+F shows the meetings list with its search field focused, where ? is typed as text", async () => {
    const user = userEvent.setup();
    await shown();
    await user.keyboard("{Control>}f{/Control}");
    const search = await screen.findByRole("searchbox", { name: "Search meetings" });
    await waitFor(() => expect(document.activeElement).toBe(search));
    await user.keyboard("?");
    expect((search as HTMLInputElement).value).toBe("?");
  });

  it("open the settings sheet on the pane shown last and toggle the sidebar beside it", async () => {
    const user = userEvent.setup();
    await shown();
    nav.openSettings("privacy");
    nav.closeSettings();
    await user.keyboard("{Control>},{/Control}");
    // "privacy" is another name of the retention pane.
    expect(screen.getByTestId("settings-sheet").dataset.pane).toBe("retention");
    expect(nav.sidebarShownCollapsed).toBe(true);
    await user.keyboard("{Control>}{Alt>}s{/Alt}{/Control}");
    expect([nav.sidebarShownCollapsed, localStorage.getItem("norv.sidebarCollapsed")]).toEqual([false, null]);
    await user.keyboard("{Control>}1{/Control}");
    expect([body().dataset.section, nav.settingsPage, nav.sidebarShownCollapsed]).toEqual(["today", null, false]);
  });

  it("quit with Ctrl+Q, but not while a dialog is open", async () => {
    const user = userEvent.setup();
    await shown();
    const release = pushLayer({ kind: "dialog", element: () => null, escape: () => release() } as never);
    await user.keyboard("{Control>}q{/Control}");
    await user.keyboard("{Control>}2{/Control}");
    expect(body().dataset.section).toBe("today");
    release();
    await user.keyboard("{Control>}q{/Control}");
    await waitFor(() => expect(commands()).toContain("quit_app"));
    expect(commands().filter((command) => command === "quit_app")).toHaveLength(1);
  });
});

describe("requests from the program", () => {
  // The demo's one quick note.
  const demoNoteId = () => 8;

  it.each([
    ["a meeting id", () => ({ meetingId: 1 }), "meetings", { selectedMeetingId: 1, detailOpen: true }],
    ["a note's id", () => ({ meetingId: demoNoteId() }), "notes", { selectedNoteId: demoNoteId(), detailOpen: true }],
    // The tasks page takes the one-shot request as soon as it is shown.
    ["a new task", () => ({ view: "newTask" }), "tasks", { requestedNewTask: false }],
    ["notes with a scroll target", () => ({ view: "notes", notesScrollTarget: demoNoteId() }), "notes", { selectedNoteId: demoNoteId() }],
    ["the history", () => ({ view: "history" }), "today", {}],
    // The page "Ask norv" takes the question over and asks it.
    ["asking", () => ({ view: "ask", askQuestion: "Budget?" }), "ask", { crossAskQuestion: "" }],
    ["asking without a question", () => ({ view: "ask" }), "ask", { crossAskQuestion: "" }],
  ])("navigate to %s", async (_, payload, section, fields) => {
    expect(appStore.meetings.find((meeting) => (meeting as { id: number }).id === 8)).toMatchObject({ kind: "note" });
    nav.show("people");
    await shown();
    previewEventBus.emit("norv://navigate", payload());
    await waitFor(() => expect(nav.section).toBe(section));
    for (const [key, value] of Object.entries(fields)) expect(nav[key as keyof typeof nav]).toEqual(value);
  });

  it("asks the question a navigation hands over, once", async () => {
    await shown();
    previewEventBus.emit("norv://navigate", { view: "ask", askQuestion: "Budget?" });
    await waitFor(() => expect(previewCallLog.filter((entry) => entry.cmd === "ask_across")).toEqual([
      { cmd: "ask_across", args: { question: "Budget?", history: [] } },
    ]));
    await screen.findByText("Budget?");
  });

  it("an unknown view changes nothing", async () => {
    nav.show("people");
    await shown();
    previewEventBus.emit("norv://navigate", { view: "elsewhere" });
    previewEventBus.emit("norv://navigate", {});
    expect(body().dataset.section).toBe("people");
  });

  it("a meeting the snapshot does not hold falls back to the meetings list", async () => {
    await shown();
    previewEventBus.emit("norv://navigate", { meetingId: 404 });
    await waitFor(() => expect(body().dataset.section).toBe("meetings"));
    expect([nav.selectedMeetingId, nav.detailOpen]).toEqual([404, false]);
  });

  it.each([
    ["settings:about:checkForUpdates", "about", "checkForUpdates"],
    ["settings:privacy:wipeEverything", "retention", null],
    // An unknown pane opens the last one, and with none the first.
    ["settings:audio", "general", null],
  ])("the sheet request %s opens pane %s with action %j", async (sheet, pane, action) => {
    await shown();
    previewEventBus.emit("norv://open-sheet", { sheet });
    await waitFor(() => expect(screen.getByTestId("settings-sheet").dataset.pane).toBe(pane));
    expect(pendingSettingsAction.pending).toBe(action);
  });

  it("a sheet request for people shows the people page and others do nothing", async () => {
    await shown();
    previewEventBus.emit("norv://open-sheet", { sheet: "elsewhere" });
    previewEventBus.emit("norv://open-sheet", { sheet: "people" });
    await waitFor(() => expect(body().dataset.section).toBe("people"));
    expect(nav.settingsPage).toBeNull();
  });

  it("the page address opens the settings sheet once", async () => {
    history.replaceState(null, "", "/?settings=privacy&action=checkForUpdates");
    await shown();
    expect(screen.getByTestId("settings-sheet").dataset.pane).toBe("retention");
    expect(pendingSettingsAction.pending).toBe("checkForUpdates");
  });
});

describe("the program's errors and vanished items", () => {
  it("shows an error once, clears it when the toast ends and shows the same text again once set anew", async () => {
    await shown();
    withSnapshot({ lastError: "Disk full" });
    await waitFor(() => expect(feedback.toast?.message).toBe("⚠ Disk full"));
    const first = feedback.toast!.id;
    withSnapshot({ lastError: "Disk full" });
    await Promise.resolve();
    expect(feedback.toast!.id).toBe(first);
    expireToast(first);
    await waitFor(() => expect(commands()).toContain("clear_error"));
    withSnapshot({ lastError: null });
    withSnapshot({ lastError: "Disk full" });
    await waitFor(() => expect(feedback.toast?.message).toBe("⚠ Disk full"));
    expect(feedback.toast!.id).not.toBe(first);
  });

  it.each([
    ["a meeting id that is a note", () => nav.selectNote(1), false],
    ["a note that exists", () => nav.selectNote(8), true],
    ["a dictation the history does not hold", () => nav.selectDictation("gone"), false],
    ["a dictation the history holds", () => nav.selectDictation("d1"), true],
  ])("keeps the detail of %s open: %s", async (_, select, open) => {
    withSnapshot({ dictation: { history: [{ id: "d1", text: "Hello", startedAt: new Date().toISOString() }] } });
    await shown();
    select();
    await Promise.resolve();
    await waitFor(() => expect(nav.detailOpen).toBe(open));
    if (open) expect(within(body()).getByRole("button", { name: /^(Notes|Dictations)$/ })).toBeTruthy();
  });

  it("returns to the list when the open meeting is deleted elsewhere", async () => {
    await shown();
    nav.selectMeeting(1);
    await waitFor(() => expect(nav.detailOpen).toBe(true));
    withSnapshot({ meetings: appStore.meetings.filter((meeting) => (meeting as { id: number }).id !== 1) });
    await waitFor(() => expect(nav.detailOpen).toBe(false));
    expect(body().dataset.section).toBe("meetings");
  });
});
