// What the meeting detail page derives from a meeting and its detail:
// attendees, the follow-up mail, the copies, the quote search and the
// processing progress text.
import { tr } from "../i18n/translate.svelte";
import { shortDate } from "../ui/datetime";
import { defaultName, displayName } from "./speakers";
import type { ActionItem, MeetingRecord, Segment, Speaker } from "./types";

export function attendeesOf(meeting: Pick<MeetingRecord, "attendees">, speakers: readonly Speaker[]): string[] {
  if (meeting.attendees && meeting.attendees.length > 0) return [...meeting.attendees];
  const names: string[] = [];
  for (const speaker of speakers) {
    const name = speaker.displayName.trim();
    if (name === "" || names.includes(name)) continue;
    if (speakers.some((other) => defaultName(other.label) === name)) continue;
    names.push(name);
  }
  return names;
}

export const durationMinutes = (seconds: number | null | undefined) => ((seconds ?? 0) > 0 ? Math.max(1, Math.round(seconds! / 60)) : null);

type Language = "de" | "en";

export function mailLanguage(language: string | null | undefined): Language {
  const lower = (language ?? "").toLowerCase();
  return lower.startsWith("de") || lower.includes("german") || lower.includes("deutsch") ? "de" : "en";
}

const mailTexts = {
  de: { lead: (title: string, date: string) => `Kurzes Follow-up zu „${title}“ (${date}).`, decisions: "Entscheidungen", tasks: "Aufgaben", empty: "Keine offenen Punkte." },
  en: { lead: (title: string, date: string) => `Quick follow-up on “${title}” (${date}).`, decisions: "Decisions", tasks: "Action items", empty: "No open items." },
};

function decisionsOf(items: readonly ActionItem[]): string[] {
  return items.filter((item) => item.kind === "decision").map((item) => item.text.trim()).filter((text) => text !== "");
}

// Open tasks, those with an assignee first (by assignee), the rest in order.
export function openTasks(items: readonly ActionItem[]): ActionItem[] {
  const open = items.filter((item) => item.kind === "task" && !item.done && item.text.trim() !== "");
  const assigned = open.filter((item) => (item.assignee ?? "").trim() !== "");
  const unassigned = open.filter((item) => (item.assignee ?? "").trim() === "");
  const keyed = assigned.map((item, index) => ({ item, index, key: item.assignee!.trim().toLowerCase() }));
  keyed.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : a.index - b.index));
  return [...keyed.map((entry) => entry.item), ...unassigned];
}

const taskLine = (bullet: string, item: ActionItem) => {
  const assignee = (item.assignee ?? "").trim();
  return bullet + (assignee !== "" ? `@${assignee}: ` : "") + item.text.trim();
};

export interface FollowUp {
  subject: string;
  body: string;
  link: string;
}

export function followUpMail(meeting: MeetingRecord, items: readonly ActionItem[], date = shortDate(Date.parse(meeting.startedAt))): FollowUp {
  const texts = mailTexts[mailLanguage(meeting.language)];
  const lines = [texts.lead(meeting.title, date), ""];
  const decisions = decisionsOf(items);
  if (decisions.length > 0) lines.push(texts.decisions, ...decisions.map((d) => "- " + d), "");
  const tasks = openTasks(items);
  if (tasks.length > 0) lines.push(texts.tasks, ...tasks.map((t) => taskLine("- ", t)), "");
  if (lines.length === 2) lines.push(texts.empty);
  const subject = `Follow-up: ${meeting.title}`;
  const body = lines.join("\n").trim() + "\n";
  const recipients = (meeting.attendees ?? [])
    .filter((a) => a.includes("@"))
    .map((a) => encodeURIComponent(a.trim()).replaceAll("%40", "@"))
    .join(",");
  return { subject, body, link: `mailto:${recipients}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}` };
}

export function chatCopy(meeting: MeetingRecord, items: readonly ActionItem[]): string {
  const texts = mailTexts[mailLanguage(meeting.language)];
  const lines = [`*Follow-up: ${meeting.title}*`, ""];
  const decisions = decisionsOf(items);
  if (decisions.length > 0) lines.push(`*${texts.decisions}*`, ...decisions.map((d) => "• " + d), "");
  const tasks = openTasks(items);
  if (tasks.length > 0) lines.push(`*${texts.tasks}*`, ...tasks.map((t) => taskLine("• ", t)), "");
  if (lines.length === 2) lines.push(texts.empty);
  return lines.join("\n").trim();
}

export function markdownCopy(meeting: MeetingRecord, summary: string | null | undefined, items: readonly ActionItem[], date = shortDate(Date.parse(meeting.startedAt))): string {
  let text = `# ${meeting.title}\n${date}\n\n## Summary\n${summary ? summary : "_none_"}\n`;
  if (items.length > 0) {
    text += "\n## Action Items\n";
    for (const item of items) {
      const assignee = item.assignee ? ` (@${item.assignee})` : "";
      text += `- ${item.done ? "[x]" : "[ ]"} ${item.kind === "decision" ? "Decision: " : ""}${item.text}${assignee}\n`;
    }
  }
  return text;
}

export function plainTranscript(segments: readonly Segment[], speakers: readonly Speaker[]): string {
  const sorted = [...segments].sort((a, b) => a.startMs - b.startMs);
  return sorted
    .map((segment) => {
      const found = speakers.find((speaker) => speaker.label === segment.speakerLabel);
      return `${found ? found.displayName : segment.speakerLabel}: ${segment.text}`;
    })
    .join("\n");
}

// The first five words of a task's quote, as a transcript search.
export function quoteSearch(quote: string): string {
  const trimmed = quote.replace(/^[\s"'“„«]+/u, "").replace(/[\s"'”“».…]+$/u, "");
  return trimmed.split(/\s+/).filter((w) => w !== "").slice(0, 5).join(" ");
}

export interface ProgressBaseline {
  meetingId: number;
  time: number;
  progress: number;
}

// The page-wide baseline of the progress estimate.
let baseline: ProgressBaseline | null = null;

export function resetProgressBaseline(): void {
  baseline = null;
}

export function processingProgressText(meetingId: number | null | undefined, progress: number | null | undefined, now: number): string | null {
  if (meetingId === null || meetingId === undefined) baseline = null;
  if (meetingId === null || meetingId === undefined || progress === null || progress === undefined) return null;
  if (!baseline || baseline.meetingId !== meetingId || progress < baseline.progress) baseline = { meetingId, time: now, progress };
  const elapsed = (now - baseline.time) / 1000;
  const gained = progress - baseline.progress;
  let text = `${Math.min(99, Math.max(0, Math.floor(progress * 100)))} %`;
  if (gained > 0) {
    const fraction = gained / (1 - baseline.progress || 1);
    if (fraction >= 0.05 && fraction < 1 && elapsed >= 10) {
      const remaining = (elapsed * (1 - fraction)) / fraction;
      text += " · " + (remaining < 60 ? tr("less than a minute left") : tr("about %lld min left", Math.max(1, Math.round(remaining / 60))));
    }
  }
  return text;
}

export function projectLabel(link: { projectName?: string | null; firmName?: string | null } | null | undefined, none: string): string {
  const project = link?.projectName ?? "";
  const firm = link?.firmName ?? "";
  if (project !== "" && firm !== "") return `${firm} · ${project}`;
  if (project !== "") return project;
  return none;
}

export function hourlyRate(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number.parseFloat(text.replace(",", "."));
  return Number.isFinite(value) ? value : null;
}

export function organizationColor(color: string | null | undefined): string | undefined {
  if (!color) return undefined;
  const match = /^#?([0-9a-fA-F]{6})$/.exec(color);
  return match ? "#" + match[1] : undefined;
}

export { displayName };
