// What the dictation overlay shows for a phase of the dictation and the live
// text recognized so far. Texts come translated, except norv's own message,
// which is shown as it is.
import { tr } from "../i18n/translate.svelte";

export type DictationIcon = "dot" | "spinner" | "check" | "checkAmber" | "clipboard" | "warning";

export interface DictationSnapshot {
  phase?: string;
  locked?: boolean;
  startedAt?: string | null;
  message?: string | null;
}

export interface DictationOverlayModel {
  title: string;
  icon: DictationIcon;
  body: string | null;
  hint: boolean;
  showTime: boolean;
  showLevel: boolean;
  showStop: boolean;
  result: boolean;
  compact: boolean;
}

const outcomes = new Set(["inserted", "insertedRaw", "copied", "noSpeech", "failed"]);
const pillPhases = new Set(["idle", "recording", "transcribing", "inserting", "inserted"]);

export function dictationOverlayModel(dictation: DictationSnapshot, cleanup: string | undefined, liveText: string): DictationOverlayModel {
  const phase = dictation.phase ?? "idle";
  let title = "Listening…";
  let icon: DictationIcon = "dot";
  let body: string | null = null;
  let hint = false;
  let message: string | null = null;
  switch (phase) {
    case "transcribing":
      [title, icon] = ["Transcribing…", "spinner"];
      break;
    case "cleaning":
      [title, icon] = ["Optimizing…", "spinner"];
      break;
    case "inserting":
      [title, icon] = ["Inserting…", "spinner"];
      break;
    case "inserted":
      [title, icon] = ["Inserted", "check"];
      break;
    case "insertedRaw":
      [title, icon, hint] = ["Inserted without polishing", "checkAmber", true];
      message = dictation.message ?? "";
      break;
    case "copied":
      [title, icon, body, hint] = ["Copied to clipboard", "clipboard", "Press Ctrl+V to paste. To type directly, check Settings → Dictation.", true];
      break;
    case "noSpeech":
      [title, icon, body, hint] = ["No speech recognized", "warning", "Nothing was inserted. The audio was saved.", true];
      break;
    case "failed":
      [title, icon, hint] = ["Dictation failed", "warning", true];
      if (dictation.message != null) message = dictation.message;
      else body = "Dictation failed — the audio was saved.";
      break;
  }
  const result = outcomes.has(phase);
  const polishing = cleanup !== undefined && cleanup !== "off";
  if (!result && liveText.trim() === "") {
    hint = true;
    if (phase === "idle" || phase === "recording") {
      body = polishing ? "Speak now — the polished text is inserted when you stop." : "Speak now — text appears where your cursor is.";
    }
  }
  const locked = dictation.locked === true;
  return {
    title: tr(title),
    icon,
    body: message ?? (body === null ? null : tr(body)),
    hint,
    showTime: phase === "recording" && !!dictation.startedAt,
    showLevel: phase === "recording",
    showStop: locked && phase === "recording",
    result,
    compact: !polishing && !locked && pillPhases.has(phase),
  };
}

// The three bars of the compact pill, in pixels.
export function pillBarHeights(level: number): number[] {
  return [0.6, 1, 0.75].map((factor) => 4 + 10 * Math.min(1, level * factor * 1.6));
}

export function clampLevel(level: number | undefined): number {
  const value = typeof level === "number" && Number.isFinite(level) ? level : 0;
  return Math.min(1, Math.max(0, value));
}
