import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { navigationStore, openMeetingOrNote, resetNavigation, sidebarStorageKey } from "./navigation.svelte";

beforeEach(() => {
  localStorage.clear();
  resetNavigation();
});
afterEach(() => vi.restoreAllMocks());

describe("navigation operations", () => {
  it("showing a page closes the settings sheet and the templates editor and leaves the detail", () => {
    const nav = navigationStore;
    nav.selectMeeting(4);
    nav.openSettings("audio");
    nav.openTemplateEditor("t1");
    nav.show("tasks");
    expect([nav.section, nav.detailOpen, nav.settingsPage, nav.templateEditor, nav.lastSettingsPane]).toEqual([
      "tasks",
      false,
      null,
      null,
      "audio",
    ]);
  });

  it.each([
    ["a meeting", () => navigationStore.selectMeeting(3), "meetings", true, { selectedMeetingId: 3, selectedFirmId: null }],
    ["no meeting", () => navigationStore.selectMeeting(null), "meetings", false, { selectedMeetingId: null }],
    ["a note", () => navigationStore.selectNote(8), "notes", true, { selectedNoteId: 8 }],
    ["a dictation", () => navigationStore.selectDictation("d2"), "dictations", true, { selectedDictationId: "d2" }],
    ["the tasks of a meeting", () => navigationStore.showTasksOfMeeting(5), "tasks", false, { requestedTaskMeetingId: 5 }],
    ["asking across meetings", () => navigationStore.openCrossAsk("Who?"), "ask", false, { crossAskQuestion: "Who?" }],
  ])("selecting %s", (_, act, section, detailOpen, fields) => {
    navigationStore.selectedFirmId = 2;
    navigationStore.crossAskQuestion = "old";
    act();
    expect(navigationStore.section).toBe(section);
    expect(navigationStore.detailOpen).toBe(detailOpen);
    for (const [key, value] of Object.entries(fields)) expect(navigationStore[key as keyof typeof navigationStore]).toEqual(value);
  });

  it("asking across meetings without a question clears the last one", () => {
    navigationStore.openCrossAsk("First?");
    navigationStore.openCrossAsk();
    expect(navigationStore.crossAskQuestion).toBe("");
  });

  it("reopens the settings sheet on the pane it showed last, with a row only when asked", () => {
    const nav = navigationStore;
    nav.openSettings("privacy", "retention");
    expect(nav.settingsPage).toEqual({ pane: "privacy", row: "retention" });
    nav.setSettingsPane("audio");
    expect(nav.settingsPage).toEqual({ pane: "audio" });
    nav.closeSettings();
    nav.openSettings();
    expect(nav.settingsPage).toEqual({ pane: "audio" });
  });

  it("keeps the page underneath the settings sheet", () => {
    navigationStore.show("people");
    navigationStore.openSettings("about");
    expect(navigationStore.section).toBe("people");
  });

  it("closing the templates editor returns to the templates row of the summary pane", () => {
    navigationStore.openTemplateEditor("weekly");
    expect(navigationStore.templateEditor).toEqual({ id: "weekly" });
    navigationStore.closeTemplateEditor();
    expect([navigationStore.templateEditor, navigationStore.settingsPage]).toEqual([null, { pane: "summary", row: "templates" }]);
  });

  it("opens the sheet with the sidebar hidden, toggled beside it without touching the stored state", () => {
    const nav = navigationStore;
    expect(nav.sidebarShownCollapsed).toBe(false);
    nav.openSettings("audio");
    expect(nav.sidebarShownCollapsed).toBe(true);
    nav.toggleSidebar();
    expect([nav.sidebarShownCollapsed, nav.sidebarCollapsed, localStorage.getItem(sidebarStorageKey)]).toEqual([false, false, null]);
    // Another pane while the sheet is open keeps the sidebar as chosen.
    nav.openSettings("privacy");
    expect(nav.sidebarShownCollapsed).toBe(false);
    nav.closeSettings();
    expect(nav.sidebarShownCollapsed).toBe(false);
    nav.openSettings();
    expect(nav.sidebarShownCollapsed).toBe(true);
  });
});

describe("the stored sidebar state", () => {
  it.each([
    ["1", true],
    ["0", false],
    ["true", false],
    [null, false],
  ])("a stored %j starts collapsed: %s", (stored, collapsed) => {
    if (stored !== null) localStorage.setItem(sidebarStorageKey, stored);
    expect(resetNavigation().sidebarCollapsed).toBe(collapsed);
  });

  it("writes every toggle", () => {
    const nav = navigationStore;
    nav.toggleSidebar();
    expect(localStorage.getItem(sidebarStorageKey)).toBe("1");
    nav.toggleSidebar();
    expect(localStorage.getItem(sidebarStorageKey)).toBe("0");
  });

  it("starts expanded when storage cannot be read and toggles when it cannot be written", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const nav = resetNavigation();
    expect(nav.sidebarCollapsed).toBe(false);
    nav.toggleSidebar();
    expect(nav.sidebarCollapsed).toBe(true);
  });
});

describe("opening a meeting or a note", () => {
  const meetings = [
    { id: 1, kind: "meeting" },
    { id: 2, kind: "note" },
  ];
  it.each([
    [1, "meetings", "selectedMeetingId"],
    [2, "notes", "selectedNoteId"],
    [99, "meetings", "selectedMeetingId"],
  ] as const)("id %i opens %s", (id, section, field) => {
    openMeetingOrNote(id, meetings);
    expect([navigationStore.section, navigationStore[field], navigationStore.detailOpen]).toEqual([section, id, true]);
  });
});
