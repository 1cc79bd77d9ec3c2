// norv's own sources of the main window's palette: meetings, notes,
// dictations, tasks, people, pages, commands, settings rows and the two
// question rows.
import { api, reportErrorWith } from "../commands";
import { trKey, tr } from "../i18n/translate.svelte";
import { navigationStore, openMeetingOrNote, sidebarPages } from "../main/navigation.svelte";
import type { Snapshot } from "../stores/app.svelte";
import { companionStore } from "../stores/companion.svelte";
import { minutesText, shortDate } from "../ui/datetime";
import { keyCapText, type Platform } from "../ui/keys";
import { suiteProviders } from "./suite";
import type { PaletteItem, PaletteProvider } from "./types";

interface MeetingRecord {
  id: number;
  title: string;
  kind?: string;
  startedAt?: string;
  durationSeconds?: number | null;
  attendees?: string[] | null;
  status?: string;
}

interface DictationRecord {
  id: string;
  text?: string;
  startedAt?: string | null;
}

interface TaskRecord {
  id: number;
  kind: string;
  text: string;
  done: boolean;
  archived?: boolean;
  assignee?: string | null;
  meetingId?: number | null;
}

interface PersonRecord {
  id: number;
  name: string;
  isMe?: boolean;
}

// A row of the settings search, as the settings sheet's index gives it.
export interface SettingsRow {
  pane: string;
  id: string;
  label: string;
  // The group and pane, "Capture › Audio recording"; the pane id when unknown.
  place: string;
}

// The settings sheet's search, handed in by whoever owns the index.
export interface SettingsSearch {
  rows(options: { platform: string; companionOn: boolean; updaterStatus: unknown; storeBuild: boolean }): SettingsRow[];
  search(rows: readonly SettingsRow[], text: string, limit: number): SettingsRow[];
}

export interface SourceContext {
  snapshot: Snapshot;
  platform: Platform;
  settingsSearch?: SettingsSearch;
}

const dateOf = (time: unknown) => {
  if (typeof time !== "string" || time === "") return undefined;
  const at = Date.parse(time);
  return Number.isNaN(at) ? undefined : shortDate(at);
};

const participantsText = (count: number) => (count === 1 ? tr("1 participant") : tr("%lld participants", count));

export function meetingItem(meeting: MeetingRecord, meetings: readonly unknown[]): PaletteItem {
  const note = meeting.kind === "note";
  const attendees = (meeting.attendees ?? []).filter((name) => typeof name === "string" && name !== "");
  const date = dateOf(meeting.startedAt);
  let meta = note ? (date ?? "") : [date, attendees.length > 0 ? participantsText(attendees.length) : undefined].filter(Boolean).join(" · ");
  if (meeting.status === "failed") meta = `⚠ ${meta} · ${tr("Processing failed")}`;
  const facts: { label: string; value: string }[] = [];
  if (date) facts.push({ label: tr("Date"), value: date });
  if (!note && meeting.durationSeconds) facts.push({ label: tr("Duration"), value: minutesText(meeting.durationSeconds) });
  if (attendees.length > 0) facts.push({ label: tr("Participants"), value: attendees.join(", ") });
  const item: PaletteItem = {
    id: `${note ? "note" : "meeting"}:${meeting.id}`,
    title: meeting.title,
    glyph: note ? "N" : "M",
    keywords: attendees,
    run: () => openMeetingOrNote(meeting.id, meetings),
    preview: { kind: note ? tr("Note") : tr("Meeting"), app: "norv", facts, actions: [] },
  };
  if (meta !== "") item.meta = meta;
  return item;
}

export function dictationTitle(text: string | undefined): string {
  const first = (text ?? "").trim().split("\n")[0]!.trim();
  if (first === "") return tr("Dictation");
  return [...first].length > 80 ? [...first].slice(0, 79).join("") + "…" : first;
}

function dictationItem(entry: DictationRecord): PaletteItem {
  const item: PaletteItem = {
    id: "dictation:" + entry.id,
    title: dictationTitle(entry.text),
    glyph: "D",
    keywords: entry.text ? [entry.text] : [],
    run: () => navigationStore.selectDictation(entry.id),
  };
  const date = dateOf(entry.startedAt);
  if (date) item.meta = date;
  return item;
}

function taskItem(task: TaskRecord, meetings: readonly MeetingRecord[]): PaletteItem {
  const source = meetings.find((meeting) => meeting.id === task.meetingId)?.title;
  const meta = [task.done ? tr("Completed") : undefined, source, task.assignee ?? undefined].filter(Boolean).join(" · ");
  const facts = [{ label: tr("Assignee"), value: task.assignee || tr("Nobody") }];
  if (source) facts.push({ label: tr("Source"), value: source });
  const item: PaletteItem = {
    id: "task:" + task.id,
    title: task.text,
    glyph: "✓",
    run: () => navigationStore.show("tasks"),
    preview: { kind: tr("Task"), app: "norv", facts, actions: [] },
  };
  if (meta !== "") item.meta = meta;
  return item;
}

function personItem(person: PersonRecord): PaletteItem {
  const item: PaletteItem = {
    id: "person:" + person.id,
    title: person.name,
    glyph: "P",
    run: () => {
      navigationStore.requestedPersonId = person.id;
      navigationStore.show("people");
    },
  };
  if (person.isMe) item.meta = tr("That's me");
  return item;
}

function pageItems(platform: Platform): PaletteItem[] {
  const pages = sidebarPages.flatMap((group) => group.pages);
  const items = pages.map((page, index): PaletteItem => {
    const item: PaletteItem = { id: "page:" + page.id, title: tr(page.label), glyph: "›", run: () => navigationStore.show(page.id) };
    if (index < 9) item.meta = keyCapText(["mod", String(index + 1)], platform);
    return item;
  });
  items.push({
    id: "page:settings",
    title: tr("Settings"),
    glyph: "›",
    meta: keyCapText(["mod", ","], platform),
    run: () => navigationStore.openSettings(),
  });
  return items;
}

function commandItems(snapshot: Snapshot): PaletteItem[] {
  const recording = snapshot.recording?.state === "recording";
  const stopping = snapshot.recording?.state === "stopping";
  const settings = (snapshot.settings ?? {}) as Record<string, unknown>;
  const quickNote = (snapshot.quickNote ?? {}) as { active?: boolean };
  const dictation = (snapshot.dictation ?? {}) as { active?: boolean };
  const record: PaletteItem = {
    id: "cmd:record",
    title: recording ? tr("End recording") : tr("Record meeting"),
    glyph: "●",
    keywords: [tr("Recording")],
    disabled: stopping,
    run: () => api.toggleRecording().then(() => {}, reportErrorWith(tr("The recording couldn't be started or stopped."))),
  };
  if (stopping) record.meta = tr("Finishing…");
  const capture = (
    id: string,
    title: string,
    glyph: string,
    keyword: string,
    enabled: boolean,
    toggle: () => Promise<unknown>,
  ): PaletteItem => {
    const item: PaletteItem = {
      id: "cmd:" + id,
      title,
      glyph,
      keywords: [keyword],
      run: enabled
        ? () => toggle().then(() => {}, reportErrorWith(tr("The capture couldn't be started or stopped.")))
        : () => navigationStore.openSettings("notes"),
    };
    if (!enabled) item.meta = tr("Off — opens Notes & dictation settings");
    return item;
  };
  return [
    record,
    capture("note", quickNote.active ? tr("End note") : tr("Take a note"), "N", tr("Quick note"), settings.enableQuickNotes !== false, () =>
      api.toggleQuickNote(),
    ),
    capture(
      "dictation",
      dictation.active ? tr("End dictation") : tr("Start dictation"),
      "D",
      tr("Dictation"),
      settings.enableDictation !== false,
      () => api.toggleDictation(),
    ),
    {
      id: "cmd:new-task",
      title: tr("New task …"),
      glyph: "+",
      keywords: [tr("Tasks")],
      run: () => {
        navigationStore.requestedNewTask = true;
        navigationStore.show("tasks");
      },
    },
    {
      id: "cmd:task-panel",
      title: tr("Task Panel"),
      glyph: "n.",
      keywords: [tr("Tasks")],
      run: () => api.toggleTaskPanel().then(() => {}, reportErrorWith(tr("The task panel couldn't be opened."))),
    },
    { id: "cmd:ask", title: tr("Ask norv…"), meta: tr("Ask norv across all meetings"), glyph: "?", run: () => navigationStore.openCrossAsk("") },
    {
      id: "cmd:feedback",
      title: trKey("feedback.title"),
      glyph: "✉",
      keywords: [trKey("feedback.nav"), tr("Report a problem"), trKey("feedback.kind.bug"), trKey("feedback.kind.idea")],
      run: () => {
        navigationStore.feedbackOpen = true;
      },
    },
    {
      id: "cmd:sidebar",
      title: navigationStore.sidebarShownCollapsed ? tr("Show Sidebar") : tr("Hide Sidebar"),
      glyph: "◧",
      run: () => navigationStore.toggleSidebar(),
    },
  ];
}

// The question rows: to the meeting on screen, and across all meetings.
export function askRows(text: string, snapshot: Snapshot): PaletteItem[] {
  if (text === "") return [];
  const nav = navigationStore;
  const meetings = (snapshot.meetings ?? []) as MeetingRecord[];
  const rows: PaletteItem[] = [];
  const shown =
    nav.section === "meetings" && nav.settingsPage === null && nav.detailOpen
      ? meetings.find((meeting) => meeting.id === nav.selectedMeetingId)
      : undefined;
  if (shown && (shown.kind ?? "meeting") === "meeting") {
    rows.push({
      id: "ask:meeting",
      title: tr("Ask this meeting: %@", text),
      meta: tr("Answer from “%@”", shown.title),
      glyph: "?",
      run: () => {
        nav.requestedMeetingQuestion = text;
        nav.requestedDetailTab = "ask";
        nav.selectMeeting(shown.id);
      },
    });
  }
  rows.push({
    id: "ask:norv",
    title: tr("Ask norv: %@", text),
    meta: tr("Answer from all your meetings"),
    glyph: "?",
    run: () => nav.openCrossAsk(text),
  });
  return rows;
}

function settingsProvider(search: SettingsSearch, context: SourceContext): PaletteProvider {
  let rows: SettingsRow[] = [];
  const itemOf = (row: SettingsRow): PaletteItem => ({
    id: `setting:${row.pane}:${row.id}`,
    title: `${tr("Settings")} › ${row.place} · ${row.label}`,
    meta: tr("Setting"),
    glyph: "⚙",
    run: () => navigationStore.openSettings(row.pane, row.id),
  });
  return {
    id: "settings",
    label: tr("Settings"),
    kind: "setting",
    limit: 3,
    load: async () => {
      await companionStore.refresh();
      let updaterStatus: unknown = null;
      try {
        updaterStatus = await api.updaterStatus();
      } catch {
        updaterStatus = null;
      }
      rows = search.rows({
        platform: context.snapshot.capabilities?.platform ?? "linux",
        companionOn: companionStore.on === true,
        updaterStatus,
        storeBuild: context.snapshot.storeBuild === true,
      });
      return rows.map(itemOf);
    },
    search: (text) => search.search(rows, text, 3).map(itemOf),
  };
}

// The main window's sources in their order; one build shares its answers.
export function paletteProviders(context: SourceContext): PaletteProvider[] {
  const { snapshot } = context;
  const meetings = (snapshot.meetings ?? []) as MeetingRecord[];
  const history = (((snapshot.dictation ?? {}) as { history?: DictationRecord[] }).history ?? []) as DictationRecord[];
  const people = (snapshot.people ?? []) as PersonRecord[];
  const providers: PaletteProvider[] = [
    {
      id: "meetings",
      label: tr("Meetings"),
      kind: "content",
      load: () => meetings.filter((meeting) => (meeting.kind ?? "meeting") === "meeting").map((meeting) => meetingItem(meeting, meetings)),
    },
    {
      id: "notes",
      label: tr("Notes"),
      kind: "content",
      load: () => meetings.filter((meeting) => meeting.kind === "note").map((meeting) => meetingItem(meeting, meetings)),
    },
    { id: "dictations", label: tr("Dictations"), kind: "content", load: () => history.map(dictationItem) },
    {
      id: "tasks",
      label: tr("Tasks"),
      kind: "content",
      load: async () =>
        (((await api.allActionItems()) as TaskRecord[] | null) ?? [])
          .filter((task) => task.kind === "task" && !task.archived)
          .map((task) => taskItem(task, meetings)),
    },
    { id: "people", label: tr("People"), kind: "content", load: () => people.map(personItem) },
    { id: "pages", label: tr("Pages"), kind: "page", load: () => pageItems(context.platform) },
    { id: "commands", label: tr("Commands"), kind: "command", limit: 6, load: () => commandItems(snapshot) },
  ];
  if (context.settingsSearch) providers.push(settingsProvider(context.settingsSearch, context));
  providers.push({ id: "ask", label: tr("Ask norv"), kind: "content", load: () => [], search: (text) => askRows(text, snapshot) });
  return [...providers, ...suiteProviders()];
}
