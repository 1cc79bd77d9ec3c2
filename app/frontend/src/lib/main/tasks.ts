// The task rules that the tasks page, the task panel and Today share: which
// group a task falls in, its date, its project and a suggested project.
import { formatLocale } from "../i18n/translate.svelte";
import type { ProjectTree } from "./meetings_list";

export type Id = string | number;
export interface ActionItem {
  id: number;
  kind: string;
  text: string;
  assignee?: string | null;
  done: boolean;
  archived?: boolean;
  meetingId?: number | null;
  projectId?: Id | null;
  source?: string | null;
  createdAt?: string | null;
  sourceQuote?: string | null;
}

export interface TaskGroups<T> {
  archived: T[];
  done: T[];
  unassigned: T[];
  mine: T[];
  others: Array<{ assignee: string; items: T[] }>;
}

// A task's date: its meeting's start when it has a meeting, else when it was made.
export function taskDate(item: ActionItem, meetingStarts: ReadonlyMap<number, number>): number | null {
  if (item.meetingId !== null && item.meetingId !== undefined) return meetingStarts.get(item.meetingId) ?? null;
  const created = Date.parse(item.createdAt ?? "");
  return Number.isNaN(created) ? null : created;
}

export function meetingStartsOf(meetings: ReadonlyArray<{ id: number; startedAt?: string | null }>): Map<number, number> {
  const starts = new Map<number, number>();
  for (const meeting of meetings) {
    const start = Date.parse(meeting.startedAt ?? "");
    if (!Number.isNaN(start)) starts.set(meeting.id, start);
  }
  return starts;
}

// Newest first; tasks without a date last.
export function byTaskDate<T extends ActionItem>(items: readonly T[], meetingStarts: ReadonlyMap<number, number>): T[] {
  return [...items].sort((a, b) => (taskDate(b, meetingStarts) ?? 0) - (taskDate(a, meetingStarts) ?? 0));
}

// Same letters regardless of case, but accents count.
const sameText = (a: string, b: string) => a.localeCompare(b, formatLocale(), { sensitivity: "accent" }) === 0;

export function splitTasks<T extends ActionItem>(
  items: readonly T[],
  meetingStarts: ReadonlyMap<number, number>,
  ownName: string | null,
  archiveWeeks: number,
  now: number,
): TaskGroups<T> {
  const groups: TaskGroups<T> = { archived: [], done: [], unassigned: [], mine: [], others: [] };
  const others = new Map<string, T[]>();
  const limit = new Date(now);
  limit.setDate(limit.getDate() - 7 * archiveWeeks);
  for (const item of items) {
    if (item.kind !== "task") continue;
    if (item.archived === true) {
      groups.archived.push(item);
      continue;
    }
    if (item.done) {
      groups.done.push(item);
      continue;
    }
    const date = taskDate(item, meetingStarts);
    if (archiveWeeks > 0 && date !== null && date < limit.getTime()) {
      groups.archived.push(item);
      continue;
    }
    const assignee = (item.assignee ?? "").trim();
    if (assignee === "") groups.unassigned.push(item);
    else if ((ownName !== null && sameText(assignee, ownName.trim())) || sameText(assignee, "Me")) groups.mine.push(item);
    else {
      const group = others.get(assignee);
      if (group) group.push(item);
      else others.set(assignee, [item]);
    }
  }
  const collator = new Intl.Collator(formatLocale(), { sensitivity: "accent" });
  groups.others = [...others.entries()]
    .map(([assignee, grouped]) => ({ assignee, items: grouped }))
    .sort((a, b) => collator.compare(a.assignee, b.assignee));
  return groups;
}

export const othersOf = <T>(groups: TaskGroups<T>) => groups.others.flatMap((group) => group.items);

export function ownNameOf(people: ReadonlyArray<{ name: string; isMe?: boolean }> | null | undefined): string | null {
  return people?.find((person) => person.isMe === true)?.name ?? null;
}

export interface ListedProject {
  id: Id;
  label: string;
  name: string;
  client: string | null;
}

type ProjectsAnswer = {
  projects?: Array<{ id: Id; name: string; orgId?: Id | null; isArchived?: boolean }>;
  organizations?: Array<{ id: Id; name: string }>;
} | null;

export function listedProjects(answer: ProjectsAnswer): ListedProject[] {
  const live = (answer?.projects ?? []).filter((project) => project.isArchived !== true);
  const clients = new Map((answer?.organizations ?? []).map((org) => [String(org.id), org.name]));
  const perClient = new Map<string, number>();
  for (const project of live) {
    const key = String(project.orgId ?? "");
    if (clients.has(key)) perClient.set(key, (perClient.get(key) ?? 0) + 1);
  }
  return live.map((project) => {
    const key = String(project.orgId ?? "");
    const client = clients.get(key) ?? null;
    const label = client === null ? project.name : perClient.get(key) === 1 ? client : `${client} · ${project.name}`;
    return { id: project.id, label, name: project.name, client };
  });
}

export interface TaskProject {
  id: Id;
  label: string;
}

export interface ProjectIndex {
  byProject: Map<string, TaskProject>;
  byMeeting: Map<number, TaskProject>;
}

export function projectIndex(tree: ProjectTree | null | undefined, listed: readonly ListedProject[]): ProjectIndex {
  const byProject = new Map<string, TaskProject>();
  const byMeeting = new Map<number, TaskProject>();
  for (const firm of tree?.firms ?? []) {
    for (const project of firm.projects ?? []) {
      const entry = { id: project.id, label: (firm.projects ?? []).length === 1 ? firm.name : `${firm.name} · ${project.name}` };
      byProject.set(String(project.id), entry);
      for (const meeting of project.meetings ?? []) byMeeting.set(meeting.id, entry);
    }
  }
  for (const project of listed) byProject.set(String(project.id), { id: project.id, label: project.label });
  return { byProject, byMeeting };
}

export function projectOfTask(item: ActionItem, index: ProjectIndex): TaskProject | null {
  if (item.projectId !== null && item.projectId !== undefined && item.projectId !== "")
    return index.byProject.get(String(item.projectId)) ?? { id: item.projectId, label: String(item.projectId) };
  if (item.meetingId !== null && item.meetingId !== undefined) return index.byMeeting.get(item.meetingId) ?? null;
  return null;
}

export function words(text: string): string[] {
  return text
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter((word) => word !== "");
}

function named(text: readonly string[], name: string | null): boolean {
  if (name === null) return false;
  const wanted = words(name);
  if (wanted.length === 0 || wanted.join("").length < 3) return false;
  for (let start = 0; start + wanted.length <= text.length; start++) {
    if (wanted.every((word, offset) => text[start + offset] === word)) return true;
  }
  return false;
}

// The one project the text names best; none on a tie.
export function suggestedProject(item: ActionItem, listed: readonly ListedProject[]): ListedProject | null {
  if (item.done || item.archived === true || (item.projectId !== null && item.projectId !== undefined && item.projectId !== "")) return null;
  const text = words(item.text);
  let best: ListedProject | null = null;
  let bestScore = 0;
  let tied = false;
  for (const project of listed) {
    const score = (named(text, project.name) ? 2 : 0) + (named(text, project.client) ? 1 : 0);
    if (score === 0 || score < bestScore) continue;
    if (score === bestScore) tied = true;
    else {
      best = project;
      bestScore = score;
      tied = false;
    }
  }
  return tied ? null : best;
}

const leadingQuotes = /^[\s"“”„‟'‘’‚‛«»‹›]+/u;
const trailingQuotes = /[\s"“”„‟'‘’‚‛«»‹›.…]+$/u;

// A transcript search for the quote: its first five words without the
// quotation marks around it.
export function transcriptQuery(quote: string): string {
  const bare = quote.replace(leadingQuotes, "").replace(trailingQuotes, "");
  return bare.split(/\s+/).filter((word) => word !== "").slice(0, 5).join(" ");
}

// The batch menu's other names: people and assignees, without the user, sorted.
export function assigneeNames(
  people: ReadonlyArray<{ name: string; isMe?: boolean }>,
  items: readonly ActionItem[],
  ownName: string | null,
): string[] {
  const names = new Set<string>();
  for (const person of people) if (person.isMe !== true && person.name.trim() !== "") names.add(person.name.trim());
  for (const item of items) {
    const assignee = (item.assignee ?? "").trim();
    if (assignee !== "") names.add(assignee);
  }
  if (ownName !== null) names.delete(ownName.trim());
  const collator = new Intl.Collator(formatLocale(), { sensitivity: "accent" });
  return [...names].sort(collator.compare);
}
