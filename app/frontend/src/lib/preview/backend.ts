// Stands in for norv when the page runs outside the shell: answers commands
// from in-page demo data, emits the events norv would, and lets a developer
// steer states from the console through `__norvMock`.
import { demoMeetings, type DemoMeeting } from "./demo";
import { EventBus } from "./event_bus";

export interface CallLogEntry {
  cmd: string;
  args: Record<string, unknown>;
}

const callLogLimit = 200;
const answerDelayMs = 10;

export const previewCallLog: CallLogEntry[] = [];
export const previewEventBus = new EventBus();

type Patch = Record<string, unknown>;

function query(): URLSearchParams {
  return new URLSearchParams(globalThis.location?.search ?? "");
}

function platformOf(): "linux" | "windows" | "macos" {
  const asked = query().get("platform");
  if (asked === "linux" || asked === "windows" || asked === "macos") return asked;
  return /Windows/.test(globalThis.navigator?.userAgent ?? "") ? "windows" : "linux";
}

const clone = <T>(value: T): T => structuredClone(value);

const state = {
  meetings: [] as DemoMeeting[],
  settings: {
    appearance: "system",
    uiLanguage: null as string | null,
    keepDictationHistory: false,
    recordMeetingShortcut: "Ctrl+Alt+R",
    panelShortcut: "Ctrl+Alt+N",
  } as Patch,
  recording: { state: "idle", startedAt: null as string | null },
  recordingPatch: {} as Patch,
  quickNotePatch: {} as Patch,
  dictationPatch: {} as Patch,
  recapExpanded: false,
  lastError: null as string | null,
  permissions: {
    supported: true,
    available: true,
    microphone: "notDetermined",
    camera: "notDetermined",
    accessibility: false,
  } as Patch,
};

export function resetPreviewState(now = new Date()): void {
  state.meetings = demoMeetings(now);
  state.recording = { state: "idle", startedAt: null };
  state.recordingPatch = {};
  state.quickNotePatch = {};
  state.dictationPatch = {};
  state.recapExpanded = false;
  previewCallLog.length = 0;
}
resetPreviewState();

export function buildSnapshot(): Patch {
  const platform = platformOf();
  const q = query();
  const recordingState = state.recording.state;
  const processing = state.meetings.find((meeting) => meeting.status === "processing");
  return {
    meetings: clone(state.meetings),
    settings: clone(state.settings),
    recording: {
      state: recordingState,
      startedAt: state.recording.startedAt,
      app: recordingState === "idle" ? null : { id: "zoom", name: "Zoom" },
      hasSystemAudio: true,
      ...clone(state.recordingPatch),
    },
    recap: {
      expanded: state.recapExpanded,
      content: "",
      liveTranscript: ["Speaker 1: Let's start with the roadmap.", "Speaker 2: Sounds good."],
      currentSpeaker: "Speaker 1",
      placeholder: "Listening…",
    },
    processingMeetingId: processing ? processing.id : null,
    processingStage: processing ? "Transcribing…" : null,
    processingProgress: processing ? 0.4 : null,
    model: { ready: true, statusText: "Parakeet v3 · ready" },
    quickNote: { state: "idle", ...clone(state.quickNotePatch) },
    dictation: {
      state: "idle",
      hasLast: true,
      history: [],
      ...clone(state.dictationPatch),
    },
    statusText: recordingState === "recording" ? "Recording" : recordingState === "stopping" ? "Finishing…" : "Ready",
    needsOnboarding: false,
    isCaptureBlockedByOnboarding: false,
    capabilities: {
      platform,
      session: platform === "linux" ? (q.get("session") === "x11" ? "x11" : "wayland") : null,
      systemAudio: true,
      globalShortcuts: true,
      trayClick: true,
      screenshots: true,
      claudeCLI: true,
      ollamaInstalled: true,
      processLoopback: false,
      codexCLI: false,
    },
    lastError: state.lastError,
    appVersion: "0.1.0-mock",
    storeBuild: q.get("store") === "1",
  };
}

function announce(meetingId?: number): void {
  previewEventBus.emit("norv://snapshot", buildSnapshot());
  if (meetingId !== undefined) previewEventBus.emit("norv://meeting-changed", { meetingId });
}

function setRecording(next: "idle" | "recording"): void {
  state.recording = next === "recording" ? { state: "recording", startedAt: new Date().toISOString() } : { state: "idle", startedAt: null };
  announce();
}

type Imitation = (args: Record<string, unknown>) => unknown;

export const previewCommands: Record<string, Imitation> = {
  get_snapshot: () => buildSnapshot(),
  clear_error: () => {
    state.lastError = null;
    announce();
  },
  toggle_recording: () => setRecording(state.recording.state === "idle" ? "recording" : "idle"),
  start_recording: () => setRecording(state.recording.state === "idle" ? "recording" : "idle"),
  stop_recording: () => setRecording("idle"),
  update_settings: (args) => {
    state.settings = { ...state.settings, ...((args.settings as Patch) ?? {}) };
    announce();
  },
  get_permissions: () => clone(state.permissions),
  rename_meeting: (args) => {
    const meeting = state.meetings.find((m) => m.id === args.meetingId);
    if (!meeting) throw "Could not rename the meeting: it does not exist.";
    meeting.title = String(args.title ?? "");
    announce(meeting.id);
  },
};

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export async function previewInvoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  previewCallLog.push({ cmd: command, args: clone(args) });
  if (previewCallLog.length > callLogLimit) previewCallLog.splice(0, previewCallLog.length - callLogLimit);
  await wait(answerDelayMs);
  const imitation = previewCommands[command];
  if (!imitation) {
    console.info("[mock] " + command, args);
    return undefined;
  }
  return imitation(args);
}

export interface PreviewHooks {
  dictation(patch: Patch): void;
  recording(patch: Patch): void;
  live(committed: string, volatile: string): void;
  level(value: number): void;
  setting(patch: Patch): void;
  permissions(patch: Patch): void;
  readonly calls: CallLogEntry[];
}

export function installPreviewHooks(target: { __norvMock?: PreviewHooks }): void {
  target.__norvMock = {
    dictation(patch) {
      state.dictationPatch = { ...state.dictationPatch, ...patch };
      announce();
    },
    recording(patch) {
      state.recordingPatch = { ...state.recordingPatch, ...patch };
      announce();
    },
    live(committed, volatile) {
      previewEventBus.emit("norv://dictation", { committed, volatile });
    },
    level(value) {
      previewEventBus.emit("norv://levels", { dictation: value, microphone: 0, system: 0 });
    },
    setting(patch) {
      state.settings = { ...state.settings, ...patch };
      announce();
    },
    permissions(patch) {
      state.permissions = { ...state.permissions, ...patch };
      previewEventBus.emit("norv://permissions", { ...clone(state.permissions), supported: platformOf() === "macos" });
    },
    calls: previewCallLog,
  };
}
