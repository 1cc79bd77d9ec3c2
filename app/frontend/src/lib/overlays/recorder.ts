// What the recorder bubble derives from the snapshot, the levels and the
// one-second clock.

export interface RecapContent {
  currentTopic?: string;
  bullets?: string[];
  openQuestions?: string[];
}

export interface Recap {
  expanded?: boolean;
  content?: RecapContent | null;
  liveTranscript?: string;
  currentSpeaker?: string | null;
  placeholder?: string;
  updatedSecondsAgo?: number | null;
}

export type RecapBlock =
  | { kind: "focus"; topic: string; bullets: string[]; questions: string[]; updatedSecondsAgo: number | null }
  | { kind: "live"; speaker: string; lines: string[] }
  | { kind: "placeholder"; text: string }
  | { kind: "none" };

// Exactly one block: the focus when there is any, else the newest transcript
// lines, else the placeholder.
export function recapBlock(recap: Recap | null | undefined): RecapBlock {
  const content = recap?.content ?? {};
  const topic = content.currentTopic ?? "";
  const bullets = content.bullets ?? [];
  const questions = content.openQuestions ?? [];
  if (topic !== "" || bullets.length > 0 || questions.length > 0) {
    return { kind: "focus", topic, bullets, questions, updatedSecondsAgo: recap?.updatedSecondsAgo ?? null };
  }
  const lines = (recap?.liveTranscript ?? "").split(/\r?\n/).filter((line) => line.trim() !== "");
  if (lines.length > 0) return { kind: "live", speaker: (recap?.currentSpeaker ?? "").trim(), lines: lines.slice(-3) };
  const placeholder = recap?.placeholder ?? "";
  return placeholder !== "" ? { kind: "placeholder", text: placeholder } : { kind: "none" };
}

export const consentWindowMs = 20_000;

// The reminder belongs to the first 20 seconds of a running recording only.
export function consentReminderShown(enabled: boolean, state: string | undefined, startedAt: string | null | undefined, now: number): boolean {
  if (!enabled || state !== "recording" || !startedAt) return false;
  const start = Date.parse(startedAt);
  if (Number.isNaN(start)) return false;
  return now - start < consentWindowMs;
}

// The level wave's ten bars at phase time `phase` (seconds), in pixels.
export function waveBarHeights(level: number, phase: number): number[] {
  const clamped = Math.min(1, Math.max(0, level));
  return Array.from({ length: 10 }, (_, bar) => {
    const wave = (Math.sin(6 * phase + 0.7 * bar) + 1) / 2;
    return Math.min(12, Math.max(2, 2 + clamped * 10 * (0.35 + 0.65 * wave)));
  });
}

export function waveOpacity(level: number): number {
  return 0.55 + 0.45 * Math.min(1, Math.max(0, level));
}

// A drag counts when it carries any of these.
export const dropTypes = ["text/plain", "text/uri-list", "Files"];

export function carriesDroppable(types: readonly string[] | null | undefined): boolean {
  return (types ?? []).some((type) => dropTypes.includes(type));
}

// The texts a drop on the bubble adds: each link of the URI list except
// comments and files (the shell's file drop brings those), else the plain
// text once when it is not blank.
export function droppedTexts(uriList: string, plain: string): string[] {
  const lines = uriList
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "" && !line.startsWith("#"));
  if (lines.length > 0) return lines.filter((line) => !line.startsWith("file://"));
  return plain.trim() !== "" ? [plain] : [];
}
