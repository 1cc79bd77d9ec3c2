// Pieces that several main-window pages share.
import { formatLocale, tr } from "../i18n/translate.svelte";
import { dateFormat, daysAgo, dayStart, zoneKey } from "../ui/datetime";

export interface DayGroup<T> {
  label: string;
  start: number;
  items: T[];
}

const ms = (time: Date | number) => (typeof time === "number" ? time : time.getTime());

// Consecutive items of one local day share a group; the list is expected to
// be sorted, and an unsorted one shows a day twice rather than reorder it.

export function groupByDay<T>(items: readonly T[], dateOf: (item: T) => Date | number | string, now: Date | number): DayGroup<T>[] {
  const groups: DayGroup<T>[] = [];
  let dayName: Intl.DateTimeFormat | null = null;
  // Where the last group's day ends: a time before it needs no date of its
  // own to join the group, which spares long lists a date per item.
  let end = Number.NaN;
  for (const item of items) {
    const raw = dateOf(item);
    const time = typeof raw === "string" ? Date.parse(raw) : ms(raw);
    const last = groups.at(-1);
    if (last && time >= last.start && time < end) {
      last.items.push(item);
      continue;
    }
    const start = dayStart(time);
    // A day is 23 to 25 hours long: 36 hours on is always the next one.
    end = dayStart(start + 36 * 3_600_000);
    const ago = daysAgo(time, now);
    const label =
      ago === 0
        ? tr("Today")
        : ago === 1
          ? tr("Yesterday")
          : (dayName ??= dateFormat(formatLocale(), { weekday: "long", day: "numeric", month: "long" })).format(time);
    groups.push({ label, start, items: [item] });
  }
  return groups;
}

// The day groups of a whole list, kept to group any part of it: the rows a
// filter leaves, in the list's order, come out as groupByDay would make them
// without a date per row. A part that is not in the list's order, or a time
// zone changed since, is grouped afresh.
export interface DayIndex<T> {
  items: readonly T[];
  groups: DayGroup<T>[];
  // The group of each item, by its place in the list.
  groupAt: DayGroup<T>[];
  dateOf: (item: T) => Date | number | string;
  now: Date | number;
  zone: string;
}

export function dayIndex<T>(items: readonly T[], dateOf: (item: T) => Date | number | string, now: Date | number): DayIndex<T> {
  const zone = zoneKey();
  const groups = groupByDay(items, dateOf, now);
  const groupAt: DayGroup<T>[] = [];
  for (const group of groups) for (let count = group.items.length; count > 0; count--) groupAt.push(group);
  return { items, groups, groupAt, dateOf, now, zone };
}

export function groupByDayIn<T>(index: DayIndex<T>, part: readonly T[]): DayGroup<T>[] {
  if (index.zone !== zoneKey()) return groupByDay(part, index.dateOf, index.now);
  const { items, groupAt } = index;
  const whole = part.length === items.length && part.every((item, at) => item === items[at]);
  if (whole) return index.groups.map((group) => ({ ...group, items: [...group.items] }));
  const groups: DayGroup<T>[] = [];
  // The part's items are found in the list in one walk along it.
  let at = 0;
  for (const item of part) {
    while (at < items.length && items[at] !== item) at += 1;
    if (at === items.length) return groupByDay(part, index.dateOf, index.now);
    const day = groupAt[at]!;
    at += 1;
    const last = groups.at(-1);
    if (last && last.start === day.start) last.items.push(item);
    else groups.push({ label: day.label, start: day.start, items: [item] });
  }
  return groups;
}

export function formatStorageSize(bytes: number): string {
  const count = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  const locale = formatLocale();
  if (count >= 1e9) return new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(count / 1e9) + " GB";
  const megabytes = count > 0 ? Math.max(1, Math.round(count / 1e6)) : 0;
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(megabytes) + " MB";
}

const audioExtensions = new Set(["m4a", "mp4", "aac", "mp3", "wav", "flac", "ogg", "oga", "aif", "aiff", "aifc", "caf"]);

export const isPackageName = (name: string) => name.toLowerCase().endsWith(".norv");

export function isAudioName(name: string): boolean {
  const dot = name.lastIndexOf(".");
  return dot >= 0 && audioExtensions.has(name.slice(dot + 1).toLowerCase());
}

type TodoMeeting = { id: number; kind?: string; status?: string; startedAt?: string };
type TodoTree = { inbox?: Array<{ id: number }>; firms?: Array<{ projects?: unknown[] }> } | null | undefined;

// The first five failed meetings, in snapshot order.
export function failedMeetings<T extends TodoMeeting>(meetings: readonly T[]): T[] {
  return meetings.filter((meeting) => meeting.status === "failed").slice(0, 5);
}

// The first five ready meetings of the last seven days still in the inbox;
// none while no client has a project to put them in.
export function meetingsWithoutProject<T extends TodoMeeting>(meetings: readonly T[], tree: TodoTree, now: number): T[] {
  if (!(tree?.firms ?? []).some((firm) => (firm.projects ?? []).length > 0)) return [];
  const inbox = new Set((tree?.inbox ?? []).map((entry) => entry.id));
  const since = new Date(now);
  since.setDate(since.getDate() - 6);
  since.setHours(0, 0, 0, 0);
  return meetings
    .filter(
      (meeting) =>
        meeting.kind === "meeting" &&
        meeting.status === "ready" &&
        inbox.has(meeting.id) &&
        Date.parse(meeting.startedAt ?? "") >= since.getTime(),
    )
    .slice(0, 5);
}
