// Which page the main window shows, shared by every main-window view: views
// never navigate by themselves but call these operations.
import type { GlyphName } from "../ui/glyphs";

export type Section = "today" | "meetings" | "tasks" | "people" | "notes" | "dictations" | "ask";
export type DetailTab = "summary" | "transcript" | "ask";
export interface SettingsPage {
  pane: string;
  row?: string;
}

export const sidebarStorageKey = "norv.sidebarCollapsed";

export interface SidebarPage {
  id: Section;
  label: string;
  icon: GlyphName;
}
export interface SidebarGroup {
  id: string;
  label: string;
  pages: SidebarPage[];
}

// The order also numbers the Ctrl+digit shortcuts.
export const sidebarPages: SidebarGroup[] = [
  {
    id: "work",
    label: "Work",
    pages: [
      { id: "today", label: "Today", icon: "today" },
      { id: "tasks", label: "Tasks", icon: "tasks" },
    ],
  },
  {
    id: "library",
    label: "Library",
    pages: [
      { id: "meetings", label: "Meetings", icon: "camera" },
      { id: "notes", label: "Notes", icon: "notes" },
      { id: "dictations", label: "Dictations", icon: "mic" },
    ],
  },
  { id: "contacts", label: "Contacts", pages: [{ id: "people", label: "People", icon: "people" }] },
];

export const pageOrder: Section[] = sidebarPages.flatMap((group) => group.pages.map((page) => page.id));

function storedCollapsed(): boolean {
  try {
    return localStorage.getItem(sidebarStorageKey) === "1";
  } catch {
    return false;
  }
}

export class NavigationStore {
  section = $state<Section>("today");
  selectedMeetingId = $state<number | null>(null);
  selectedNoteId = $state<number | null>(null);
  selectedDictationId = $state<string | null>(null);
  detailOpen = $state(false);
  crossAskQuestion = $state("");
  selectedFirmId = $state<string | number | null>(null);
  carousel = $state<unknown>(null);
  sidebarCollapsed = $state(storedCollapsed());
  requestedDetailTab = $state<DetailTab | null>(null);
  requestedTranscriptQuery = $state<string | null>(null);
  requestedTranscriptTimeMs = $state<number | null>(null);
  requestedMeetingQuestion = $state<string | null>(null);
  requestedNewTask = $state(false);
  requestedNewTaskText = $state<string | null>(null);
  requestedTaskMeetingId = $state<number | null>(null);
  requestedPersonId = $state<number | null>(null);
  feedbackOpen = $state(false);
  settingsPage = $state<SettingsPage | null>(null);
  // Read only when the sheet opens without a pane, so it need not be reactive.
  lastSettingsPane = "";
  templateEditor = $state<{ id: string } | null>(null);
  settingsSidebarOpen = $state(false);

  // Opening the settings sheet hides the main sidebar unless asked for.
  get sidebarShownCollapsed(): boolean {
    return this.settingsPage !== null ? !this.settingsSidebarOpen : this.sidebarCollapsed;
  }

  show(view: Section): void {
    this.closeSettings();
    this.section = view;
    this.detailOpen = false;
  }

  selectMeeting(id: number | null): void {
    this.show("meetings");
    this.selectedFirmId = null;
    this.selectedMeetingId = id;
    this.detailOpen = id !== null;
  }

  selectNote(id: number): void {
    this.show("notes");
    this.selectedNoteId = id;
    this.detailOpen = true;
  }

  selectDictation(id: string): void {
    this.show("dictations");
    this.selectedDictationId = id;
    this.detailOpen = true;
  }

  backToList(): void {
    this.detailOpen = false;
  }

  showTasksOfMeeting(id: number): void {
    this.show("tasks");
    this.requestedTaskMeetingId = id;
  }

  openCrossAsk(question = ""): void {
    this.crossAskQuestion = question;
    this.show("ask");
  }

  openSettings(pane?: string, row?: string): void {
    if (this.settingsPage === null) this.settingsSidebarOpen = false;
    const shown = pane ?? this.lastSettingsPane;
    this.settingsPage = row !== undefined ? { pane: shown, row } : { pane: shown };
  }

  setSettingsPane(pane: string): void {
    this.lastSettingsPane = pane;
    if (this.settingsPage !== null && this.settingsPage.pane !== pane) this.settingsPage = { pane };
  }

  closeSettings(): void {
    this.templateEditor = null;
    if (this.settingsPage !== null) this.lastSettingsPane = this.settingsPage.pane;
    this.settingsPage = null;
  }

  openTemplateEditor(id: string): void {
    this.templateEditor = { id };
  }

  closeTemplateEditor(): void {
    this.templateEditor = null;
    this.openSettings("summary", "templates");
  }

  toggleSidebar(): void {
    if (this.settingsPage !== null) {
      this.settingsSidebarOpen = !this.settingsSidebarOpen;
      return;
    }
    this.sidebarCollapsed = !this.sidebarCollapsed;
    try {
      localStorage.setItem(sidebarStorageKey, this.sidebarCollapsed ? "1" : "0");
    } catch {
      // The state still holds for this page.
    }
  }
}

export let navigationStore = new NavigationStore();

// For tests: a fresh store, as a new page would create it.
export function resetNavigation(): NavigationStore {
  navigationStore = new NavigationStore();
  return navigationStore;
}

type MeetingRef = { id?: unknown; kind?: unknown };

export function openMeetingOrNote(id: number, meetings: readonly unknown[]): void {
  const found = meetings.find((meeting) => (meeting as MeetingRef)?.id === id) as MeetingRef | undefined;
  if (found?.kind === "note") navigationStore.selectNote(id);
  else navigationStore.selectMeeting(id);
}
