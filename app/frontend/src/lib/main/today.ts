// What the Today page derives from the snapshot.
export interface TodayMeeting {
  id: number;
  title: string;
  kind: string;
  status?: string;
  startedAt: string;
  durationSeconds?: number | null;
  processingStage?: string | null;
  processingError?: string | null;
  attendees?: unknown[] | null;
}
export interface DictationEntry {
  id: string;
  text?: string;
  startedAt?: string | null;
}

export interface ProcessingQueue<T> {
  current: T;
  waiting: number;
}

// The meetings being processed; the current one is the program's, else the last.
export function processingQueue<T extends TodayMeeting>(meetings: readonly T[], processingId: unknown): ProcessingQueue<T> | null {
  const queue = meetings.filter((meeting) => meeting.status === "processing" || meeting.id === processingId);
  if (queue.length === 0) return null;
  const current = queue.find((meeting) => meeting.id === processingId) ?? queue.at(-1)!;
  return { current, waiting: queue.length - 1 };
}

export function summariesWaiting<T extends TodayMeeting>(meetings: readonly T[]): T[] {
  return meetings.filter(
    (meeting) =>
      meeting.kind === "meeting" && meeting.status === "ready" && meeting.processingStage === "summarizing" && !meeting.processingError,
  );
}

export type Capture<T> = { kind: "meeting" | "note"; key: string; time: number; meeting: T } | { kind: "dictation"; key: string; time: number; dictation: DictationEntry };

// The newest six meetings, notes and dictations; nothing from more than a
// minute ahead of the clock.
export function recentCaptures<T extends TodayMeeting>(meetings: readonly T[], history: readonly DictationEntry[], now: number): Capture<T>[] {
  const items: Capture<T>[] = [
    ...meetings.map((meeting) => ({
      kind: meeting.kind === "note" ? ("note" as const) : ("meeting" as const),
      key: "m" + meeting.id,
      time: Date.parse(meeting.startedAt) || 0,
      meeting,
    })),
    ...history.map((dictation) => ({ kind: "dictation" as const, key: "d" + dictation.id, time: Date.parse(dictation.startedAt ?? "") || 0, dictation })),
  ];
  return items
    .filter((item) => item.time <= now + 60_000)
    .sort((a, b) => b.time - a.time)
    .slice(0, 6);
}

export function weekStart(now: number): number {
  const day = new Date(now);
  day.setHours(0, 0, 0, 0);
  day.setDate(day.getDate() - ((day.getDay() + 6) % 7));
  return day.getTime();
}

export function weekStats(meetings: readonly TodayMeeting[], now: number): { count: number; seconds: number } {
  const since = weekStart(now);
  const mine = meetings.filter((meeting) => meeting.kind === "meeting" && Date.parse(meeting.startedAt) >= since);
  return { count: mine.length, seconds: mine.reduce((sum, meeting) => sum + (meeting.durationSeconds ?? 0), 0) };
}

// 3900 seconds read 1:05.
export function hoursAndMinutes(seconds: number): string {
  const minutes = Math.round(seconds / 60);
  return `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, "0")}`;
}
