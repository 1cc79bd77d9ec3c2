// What the meetings and notes list derives from the snapshot: project
// labels, the recent-project chips and the filter pipeline.
import { formatLocale } from "../i18n/translate.svelte";

export type Id = string | number;
export interface MeetingItem {
  id: number;
  title: string;
  kind: string;
  status?: string;
  startedAt: string;
  durationSeconds?: number | null;
  appSource?: string | null;
}
export interface TreeMeeting {
  id: number;
  date?: string;
}
export interface TreeProject {
  id: Id;
  name: string;
  meetings?: TreeMeeting[];
}
export interface TreeFirm {
  id: Id;
  name: string;
  color?: string | null;
  projects?: TreeProject[];
}
export interface ProjectTree {
  inbox?: TreeMeeting[];
  firms?: TreeFirm[];
}

export interface ProjectLabel {
  projectId: Id;
  firmId: Id;
  label: string;
  color: string;
}

// The call-recap import marks the meetings it takes over with this source.
export const quavAppSource = "com.brund.quav";

export function firmColor(text: string | null | undefined): string {
  const hex = (text ?? "").trim().replace(/^#/, "");
  return /^[0-9a-fA-F]{6}$/.test(hex) ? "#" + hex : "var(--bd-text-meta)";
}

export function projectLabel(firm: TreeFirm, project: TreeProject): string {
  return (firm.projects ?? []).length === 1 ? firm.name : `${firm.name} · ${project.name}`;
}

// Each meeting's project, by meeting id.
export function projectsByMeeting(tree: ProjectTree | null | undefined): Map<number, ProjectLabel> {
  const found = new Map<number, ProjectLabel>();
  for (const firm of tree?.firms ?? []) {
    for (const project of firm.projects ?? []) {
      const label = { projectId: project.id, firmId: firm.id, label: projectLabel(firm, project), color: firmColor(firm.color) };
      for (const meeting of project.meetings ?? []) found.set(meeting.id, label);
    }
  }
  return found;
}

export const projectsExist = (tree: ProjectTree | null | undefined) => (tree?.firms ?? []).some((firm) => (firm.projects ?? []).length > 0);

export interface RecentProject extends ProjectLabel {
  newest: number;
}

// The three projects holding items with the newest meetings, newest first.
export function recentProjects(items: readonly MeetingItem[], tree: ProjectTree | null | undefined): RecentProject[] {
  const ids = new Set(items.map((item) => item.id));
  const recent: RecentProject[] = [];
  for (const firm of tree?.firms ?? []) {
    for (const project of firm.projects ?? []) {
      const mine = (project.meetings ?? []).filter((meeting) => ids.has(meeting.id));
      if (mine.length === 0) continue;
      const newest = Math.max(...mine.map((meeting) => Date.parse(meeting.date ?? "") || 0));
      recent.push({ projectId: project.id, firmId: firm.id, label: projectLabel(firm, project), color: firmColor(firm.color), newest });
    }
  }
  return recent.sort((a, b) => b.newest - a.newest).slice(0, 3);
}

export function firmMeetingIds(tree: ProjectTree | null | undefined, firmId: Id): Set<number> {
  const firm = (tree?.firms ?? []).find((entry) => entry.id === firmId);
  return new Set((firm?.projects ?? []).flatMap((project) => (project.meetings ?? []).map((meeting) => meeting.id)));
}

export function matchesSearch(title: string, query: string): boolean {
  if (query === "") return true;
  const locale = formatLocale();
  return title.toLocaleLowerCase(locale).includes(query.toLocaleLowerCase(locale));
}

export interface ListFilter {
  firmId: Id | null;
  query: string;
}

// The items the chips count: the client filter and the search applied.
export function countedItems(items: readonly MeetingItem[], tree: ProjectTree | null | undefined, filter: ListFilter): MeetingItem[] {
  const firm = filter.firmId !== null ? firmMeetingIds(tree, filter.firmId) : null;
  // The locale and the lowered query once for the whole list, not per item.
  const locale = formatLocale();
  const wanted = filter.query.toLocaleLowerCase(locale);
  return items.filter(
    (item) => (firm === null || firm.has(item.id)) && (wanted === "" || (item.title ?? "").toLocaleLowerCase(locale).includes(wanted)),
  );
}

export const inboxIds = (tree: ProjectTree | null | undefined) => new Set((tree?.inbox ?? []).map((meeting) => meeting.id));

// `byMeeting` and `inbox` spare a caller that already holds the project
// index and the inbox from building them again for every chip.
export function chipMatcher(
  chip: string,
  tree: ProjectTree | null | undefined,
  recent: readonly RecentProject[],
  byMeeting: ReadonlyMap<number, ProjectLabel> = projectsByMeeting(tree),
  inbox?: ReadonlySet<number>,
): (item: MeetingItem) => boolean {
  if (chip === "inbox") {
    const ids = inbox ?? inboxIds(tree);
    return (item) => ids.has(item.id);
  }
  if (chip === "failed") return (item) => item.status === "failed";
  if (chip.startsWith("p:")) {
    const project = recent.find((entry) => "p:" + String(entry.projectId) === chip);
    return (item) => project !== undefined && byMeeting.get(item.id)?.projectId === project.projectId;
  }
  return () => true;
}

export function lengthMinutes(seconds: number | null | undefined): number | null {
  if (typeof seconds !== "number" || !(seconds > 0)) return null;
  return Math.max(1, Math.round(seconds / 60));
}
