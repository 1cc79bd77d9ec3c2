// What the tray panel derives from the snapshot and the clock. Texts are
// returned as English source texts unless a function says otherwise.
import { tr } from "../i18n/translate.svelte";
import { recentCaptures, type DictationEntry, type TodayMeeting } from "../main/today";
import { relativeDay, minutesText } from "../ui/datetime";

export type CaptureKind = "note" | "dictation";

export interface TraySnapshot {
  recording?: { state?: string; startedAt?: string | null };
  quickNote?: { active?: boolean; startedAt?: string | null; locked?: boolean; hotkey?: unknown };
  dictation?: { active?: boolean; locked?: boolean; startedAt?: string | null; hasLast?: boolean; history?: DictationEntry[]; hotkey?: unknown };
  meetings?: TodayMeeting[];
  processingMeetingId?: number | null;
  statusText?: string;
  isCaptureBlockedByOnboarding?: boolean;
  model?: { isPreparing?: boolean; downloadProgress?: number | null; downloadError?: { offline?: boolean } | null; isDownloaded?: boolean };
  capabilities?: { systemAudio?: boolean };
  settings?: Record<string, unknown>;
}

export function activeCapture(snapshot: TraySnapshot): CaptureKind | null {
  if (snapshot.quickNote?.active) return "note";
  if (snapshot.dictation?.active) return "dictation";
  return null;
}

export type Motion = "recording" | "idle" | "summarizing" | "transcribing";

export interface PanelStatus {
  status: string;
  live: boolean;
  motion: Motion;
}

export function panelStatus(snapshot: TraySnapshot): PanelStatus {
  const recording = snapshot.recording?.state === "recording";
  const capture = activeCapture(snapshot);
  const statusText = snapshot.statusText ?? "";
  let status = statusText;
  if (!recording && capture === "note") status = "Note running";
  else if (!recording && capture === "dictation") status = "Dictation running";
  const live = recording || capture !== null;
  let motion: Motion;
  if (live) motion = "recording";
  else if (snapshot.processingMeetingId == null) motion = "idle";
  else {
    const processed = snapshot.meetings?.find((meeting) => meeting.id === snapshot.processingMeetingId);
    motion = processed?.processingStage === "summarizing" ? "summarizing" : "transcribing";
  }
  return { status, live, motion };
}

export function recordButtonLabel(snapshot: TraySnapshot): string {
  const state = snapshot.recording?.state;
  if (state === "stopping") return "Finishing…";
  if (state === "recording") return "Stop recording";
  return snapshot.capabilities?.systemAudio === false ? "Record meeting · mic only" : "Record meeting";
}

export function recordButtonDisabled(snapshot: TraySnapshot): boolean {
  return snapshot.recording?.state === "stopping" || activeCapture(snapshot) !== null || snapshot.isCaptureBlockedByOnboarding === true;
}

export function captureCardDisabled(kind: CaptureKind, snapshot: TraySnapshot): boolean {
  const state = snapshot.recording?.state;
  if (state === "recording" || state === "stopping") return true;
  if (snapshot.isCaptureBlockedByOnboarding) return true;
  const active = activeCapture(snapshot);
  if (active !== null && active !== kind) return true;
  // A dictation held by its shortcut ends when the keys are released.
  return kind === "dictation" && snapshot.dictation?.active === true && snapshot.dictation.locked !== true;
}

export type ModelNotice =
  | { kind: "progress"; progress: number; valueText: string }
  | { kind: "loading" }
  | { kind: "failed"; reason: string }
  | null;

const localEngines = new Set(["parakeet", "whisper"]);

export function modelNotice(snapshot: TraySnapshot): ModelNotice {
  const model = snapshot.model;
  if (!model) return null;
  if (model.isPreparing) {
    const progress = model.downloadProgress;
    if (progress != null && progress < 1) {
      return { kind: "progress", progress, valueText: `${Math.round(progress * 100)} %` + " · " + tr("you can record already") };
    }
    return { kind: "loading" };
  }
  const engine = String(snapshot.settings?.transcriptionEngine ?? "");
  if (localEngines.has(engine) && !model.isDownloaded && model.downloadError) {
    return { kind: "failed", reason: model.downloadError.offline ? "No connection" : "Download failed" };
  }
  return null;
}

export function lastDictationShown(snapshot: TraySnapshot): boolean {
  return snapshot.settings?.enableDictation === true && snapshot.settings?.keepDictationHistory !== true && snapshot.dictation?.hasLast === true;
}

export interface RecentEntry {
  kind: "meeting" | "note" | "dictation";
  key: string;
  at: number;
  title: string;
  meeting?: TodayMeeting;
  dictation?: DictationEntry;
}

export function recentEntries(snapshot: TraySnapshot, now: number): RecentEntry[] {
  return recentCaptures(snapshot.meetings ?? [], snapshot.dictation?.history ?? [], now).map((capture) =>
    capture.kind === "dictation"
      ? { kind: "dictation", key: capture.key, at: capture.time, title: capture.dictation.text ?? "", dictation: capture.dictation }
      : { kind: capture.kind, key: capture.key, at: capture.time, title: capture.meeting.title, meeting: capture.meeting },
  );
}

// A note processes like a meeting; a dictation never does.
export function entryProcessing(entry: RecentEntry, processingMeetingId: number | null | undefined): boolean {
  if (!entry.meeting) return false;
  return entry.meeting.id === processingMeetingId || entry.meeting.status === "processing";
}

// The translated meta line under a recent entry.
export function entryMeta(entry: RecentEntry, processingMeetingId: number | null | undefined, now: number): string {
  const day = relativeDay(entry.at, now);
  if (entry.kind === "dictation") return [tr("Dictation"), day].join(" · ");
  if (entry.kind === "note") return [tr("Note"), day].join(" · ");
  if (entryProcessing(entry, processingMeetingId)) return tr("Transcribing…");
  if (entry.meeting?.status === "failed") return [tr("Meeting"), day, "⚠ " + tr("Processing failed")].join(" · ");
  const minutes = Math.max(1, Math.round((entry.meeting?.durationSeconds ?? 0) / 60));
  return [tr("Meeting"), day, minutesText(minutes * 60)].join(" · ");
}
