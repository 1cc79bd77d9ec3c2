// Stands in for norv when the page runs outside the shell: answers commands
// from in-page demo data, emits the events norv would, and lets a developer
// steer states from the console through `__norvMock`.
import { demoMeetings, demoSegments, wordTimings, type DemoMeeting, type DemoSegment } from "./demo";
import { samplesOf, wavBytes, type Utterance } from "./demo_audio";
import { EventBus } from "./event_bus";

export interface CallLogEntry {
  cmd: string;
  args: Record<string, unknown>;
}

const callLogLimit = 200;
const answerDelayMs = 10;

export const previewCallLog: CallLogEntry[] = [];
// Generators of in-page addresses for the demo's files, by path; each is
// generated once. Any other path is used as it is.
export const previewFiles = new Map<string, () => string>();
const generatedAddresses = new Map<string, string>();

export const previewEventBus = new EventBus();

type Patch = Record<string, unknown>;

interface ActionItem {
  id: number;
  meetingId: number | null;
  kind: "task" | "decision";
  text: string;
  assignee: string | null;
  done: boolean;
  sourceQuote: string | null;
  source: "meeting" | "note" | "self";
  projectId: string | null;
  archived: boolean;
  transcriptOffsetMs: number | null;
  createdAt: string | null;
}

const mediaPrefix = "/__preview/media/";

// Served over http(s) by the development and preview servers; a page
// opened from a file (the unit tests' documents) has no server.
function servesMedia(): boolean {
  const protocol = globalThis.location?.protocol;
  return (protocol === "http:" || protocol === "https:") && !import.meta.env?.VITEST;
}

// A generated WAV as an in-page address.
function audioAddress(durationMs: number, utterances: readonly Utterance[]): string {
  const bytes = wavBytes(samplesOf(durationMs, utterances));
  return URL.createObjectURL(new Blob([bytes.buffer as ArrayBuffer], { type: "audio/wav" }));
}

interface Speaker {
  id: number;
  meetingId: number;
  label: string;
  displayName: string;
  personId: number | null;
  clipPath: string | null;
}

const organizations = [
  { id: "firm-1", name: "Northwind", color: "#C2A05A", projects: [{ id: "project-1", name: "Website relaunch", hourlyRate: 120 }] },
  { id: "firm-2", name: "Contoso", color: "#6FA8A0", projects: [{ id: "project-2", name: "Support rollout", hourlyRate: 140 }] },
];

// "me" is "Me"; "others_<n>" is "Speaker <n>".
function speakerName(label: string): string {
  if (label === "me") return "Me";
  const numbered = /^others_(\d+)$/.exec(label);
  return numbered ? `Speaker ${numbered[1]}` : label;
}

interface Pairing {
  id: string;
  state: "waiting" | "expired" | "active";
  deviceName: string | null;
  createdAt: number;
  expiresAt: number;
  claimedAt: number | null;
  lastSeenAt: number | null;
  claimCode: string | null;
}

const builtInTemplates = [
  { id: "general", name: "General", context: "Any meeting: what was discussed, decided and who does what.", sections: [] },
  { id: "one_on_one", name: "1:1", context: "A one-on-one between a lead and a team member.", sections: [] },
  { id: "standup", name: "Standup", context: "A short daily standup of a team.", sections: [] },
  { id: "sales", name: "Sales/Client", context: "A call with a client or prospect about their needs and next steps.", sections: [] },
];

// Tasks and decisions of the demo meetings: meeting id, kind, text, assignee, done.
const demoTasks: Array<[number, "task" | "decision", string, string | null, boolean]> = [
  [1, "task", "Fix the two calendar sync bugs", "Sam Lee", false],
  [1, "task", "Prepare the release notes", "Robin Patel", false],
  [1, "decision", "The export feature ships in the next release", null, false],
  [1, "task", "Follow up with the customer about onboarding", "Alex Morgan", false],
  [2, "task", "Send the relaunch timeline", "Alex Morgan", false],
  [3, "task", "Send the offer with the team discount", "Alex Morgan", false],
  [4, "task", "Look at the support workload", "Alex Morgan", true],
  [5, "decision", "Keep the pairing sessions", null, false],
];

const suiteResults = [
  { kind: "timeentry", app: "wesk", urn: "urn:wesk:time:1", title: "Website relaunch · 1 h 30 min", deepLink: null,
    facts: { type: "timeEntry", project: "Website relaunch", client: "Northwind", start: "2026-03-02T09:00:00Z", durationMinutes: 90 } },
  { kind: "invoice", app: "sorle", urn: "urn:sorle:invoice:2026-014", title: "Invoice 2026-014", deepLink: null,
    facts: { type: "invoice", number: "2026-014", customer: "Northwind", grossCents: 428_400, currencyCode: "EUR", issueDate: "2026-02-27", state: "open" } },
  { kind: "expense", app: "sorle", urn: "urn:sorle:expense:77", title: "Train to Hamburg", deepLink: null,
    facts: { type: "expense", vendor: "Deutsche Bahn", grossCents: 8_990, currencyCode: "EUR", date: "2026-02-20" } },
  ...[["Sam Lee", "available"], ["Robin Patel", "away"]].map(([name, status], index) => ({
    kind: "contact", app: "quav", urn: `urn:quav:contact:${index + 1}`, title: name, deepLink: null,
    facts: { type: "contact", status, observedAt: "2026-03-02T08:55:00Z", quavRunning: true },
    actions: [
      { actionId: "quav.knock", title: "Knock", titleDe: "Anklopfen", titleEn: "Knock", params: { contact: index + 1 } },
      { actionId: "quav.openChat", title: "Open chat", titleDe: "Chat öffnen", titleEn: "Open chat", params: { contact: index + 1 } },
    ],
  })),
];

const suiteCommands = [
  { id: "cmd-1", actionId: "wesk.startTimer", app: "wesk", title: "Start a timer for Website relaunch", client: "Northwind",
    paramsJson: '{"project":"project-1"}', asks: false, running: false, startsInBackground: true },
  { id: "cmd-2", actionId: "wesk.stopAllTimers", app: "wesk", title: "Stop all timers", client: null,
    paramsJson: "{}", asks: false, running: false, startsInBackground: true },
  { id: "cmd-3", actionId: "wesk.addTime", app: "wesk", title: "Add time afterwards…", client: null,
    paramsJson: "{}", asks: true, running: false, startsInBackground: false },
];

// A 960 × 540 slide with a title and six bullet lines, as base64 PNG.
function demoScreenshot(): string {
  const canvas = document.createElement("canvas");
  canvas.width = 960;
  canvas.height = 540;
  const context = canvas.getContext("2d");
  if (context) {
    context.fillStyle = "#f4f1ea";
    context.fillRect(0, 0, 960, 540);
    context.fillStyle = "#1c1b19";
    context.font = "bold 40px sans-serif";
    context.fillText("Roadmap for the next release", 60, 90);
    context.font = "26px sans-serif";
    ["Export feature", "Calendar sync fixes", "Release notes", "Onboarding changes", "Customer feedback", "Launch date"]
      .forEach((line, index) => context.fillText("•  " + line, 80, 170 + index * 56));
  }
  return canvas.toDataURL("image/png").replace(/^data:image\/png;base64,/, "");
}

const askAnswer = "The team agreed to ship the export feature in the next release [1], and the calendar bugs are fixed by Thursday [2].";

function query(): URLSearchParams {
  return new URLSearchParams(globalThis.location?.search ?? "");
}

function platformOf(): "linux" | "windows" | "macos" {
  const asked = query().get("platform");
  if (asked === "linux" || asked === "windows" || asked === "macos") return asked;
  return /Windows/.test(globalThis.navigator?.userAgent ?? "") ? "windows" : "linux";
}

const clone = <T>(value: T): T => structuredClone(value);

// norv's settings of a new installation, then what the demo changes.
function demoSettings(platform: string): Patch {
  const mac = platform === "macos";
  return {
    backend: "integrated",
    claudeModel: "claude-haiku-5-5", claudeCodeModel: "haiku", crossMeetingClaudeModel: "claude-haiku-5-5",
    integratedModel: "", ollamaModel: "qwen3.5:9b", ollamaBaseUrl: "http://localhost:11434",
    openAICompatibleBaseURL: "http://localhost:1234/v1", openAICompatibleModel: "",
    defaultTemplateID: "general",
    language: null, focusLanguage: null, outputLanguage: "auto",
    deleteAudioAfterTranscription: false, ignoredAppIDs: [], enableDiarization: true, hasCompletedOnboarding: true,
    detectBrowserMeetings: false, extractSpeakerClips: true,
    transcriptionEngine: "parakeet", focusTranscriptionEngine: "parakeet", focusDigestModel: "automatic",
    enableEchoCancellation: true, enableNoiseSuppression: true, enableVoiceActivityFilter: false,
    sendToWesk: false, liveDiarizeInPerson: false,
    enableQuickNotes: true, quickNoteShortcut: mac ? "Alt+Super+N" : "Ctrl+Alt+N",
    enableDictation: true, dictationShortcut: mac ? "Alt+Super+X" : "Ctrl+Alt+X", dictationCleanup: "off",
    dictationCustomInstruction: "", customVocabulary: ["Wesk", "Sorle"], keepDictationHistory: false,
    dictationRetentionDays: 0,
    taskPanelShortcut: "Ctrl+Shift+A",
    audioRetentionDays: 0, audioMaxGigabytes: 0, taskAutoArchiveWeeks: 4,
    appearance: "system", systemAudioSource: "defaultOutput", microphoneDevice: null, calendarICSURLs: [],
    showRecorderOverlay: true, consentReminder: true, meetingMainAction: "followUp",
    uiLanguage: null, automaticUpdateChecks: true, closeHintShown: false, calendarPromptDismissed: false,
    recordMeetingShortcut: mac ? "Alt+Super+R" : "Ctrl+Alt+R", panelShortcut: "", useSystemCalendar: true,
    exportRecapsToSorle: true, shareContentWithAi: false, dismissedVocabularySuggestions: [],
  };
}

const ollamaModels = ["qwen3.5:9b", "llama3.1:8b", "gemma3:12b"];

const state = {
  meetings: [] as DemoMeeting[],
  segments: new Map<number, DemoSegment[]>(),
  update: { offer: null as null | { version: string; notes: string }, downloaded: false },
  dictation: { active: false, phase: "idle", startedAt: null as string | null, locked: false },
  quickNote: { active: false, startedAt: null as string | null, locked: false },
  people: [] as Array<{ id: number; name: string; isMe: boolean; createdAt: string; updatedAt: string }>,
  actionItems: [] as ActionItem[],
  speakers: new Map<number, Speaker[]>(),
  meetingProjects: new Map<string, string>(),
  summaries: new Map<number, string>(),
  screenshots: new Map<number, Patch[]>(),
  contextItems: new Map<number, Patch[]>(),
  recordingFolders: new Map<number, string>(),
  webhooks: [] as Array<Patch & { id: string; events: string[] }>,
  deliveries: new Map<string, Patch[]>(),
  dictationHistory: [] as Array<{ id: string; startedAt: string; durationSeconds: number; text: string }>,
  resetVoiceprints: new Set<number>(),
  customTemplates: [] as Array<Patch & { id: string }>,
  pairings: [] as Pairing[],
  failures: new Map<string, string>(),
  settings: {} as Patch,
  recording: { state: "idle", startedAt: null as string | null },
  recordingPatch: {} as Patch,
  quickNotePatch: {} as Patch,
  dictationPatch: {} as Patch,
  recapExpanded: false,
  lastError: null as string | null,
  // How many of the next settings saves fail.
  failingSaves: 0,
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
  state.settings = demoSettings(platformOf());
  state.segments = new Map();
  for (const meeting of state.meetings) {
    // The derived entries are copies of the first meeting; the note has one line.
    const lines = meeting.kind === "note" ? [] : demoSegments(meeting.id, meeting.id <= 5 ? meeting.id : 1);
    if (meeting.kind === "note") {
      lines.push({ id: meeting.id * 1000, meetingId: meeting.id, speakerLabel: "me", startMs: 0, endMs: 12_000,
        text: "Call the printer about the flyer proofs before Friday.", confidence: 0.92, words: null });
    }
    state.segments.set(meeting.id, lines);
  }
  for (const segment of state.segments.get(1) ?? []) segment.words = wordTimings(segment);
  const fifth = state.segments.get(1)?.[4];
  if (fifth) fifth.confidence = 0.41;
  state.update = { offer: null, downloaded: false };
  state.dictation = { active: false, phase: "idle", startedAt: null, locked: false };
  state.quickNote = { active: false, startedAt: null, locked: false };
  const day = 86_400_000;
  const person = (id: number, name: string, isMe: boolean) => ({
    id, name, isMe,
    createdAt: new Date(now.getTime() - 60 * day).toISOString(),
    updatedAt: new Date(now.getTime() - day).toISOString(),
  });
  state.people = [person(1, "Alex Morgan", true), person(2, "Sam Lee", false), person(3, "Robin Patel", false)];
  const counts = new Map<number, number>();
  state.actionItems = demoTasks.map(([meetingId, kind, text, assignee, done]) => {
    const index = counts.get(meetingId) ?? 0;
    counts.set(meetingId, index + 1);
    return {
      id: meetingId * 100 + index, meetingId, kind, text, assignee, done, sourceQuote: null, source: "meeting",
      projectId: null, archived: false, transcriptOffsetMs: null,
      createdAt: state.meetings.find((m) => m.id === meetingId)?.startedAt ?? null,
    };
  });
  const linkedPerson: Record<string, number> = { me: 1, others_1: 2, others_2: 3 };
  state.speakers = new Map();
  for (const [meetingId, segments] of state.segments) {
    const labels = [...new Set(segments.map((segment) => segment.speakerLabel))];
    state.speakers.set(meetingId, labels.map((label, index) => {
      const personId = linkedPerson[label] ?? null;
      return {
        id: meetingId * 100 + index, meetingId, label,
        displayName: state.people.find((p) => p.id === personId)?.name ?? speakerName(label),
        personId, clipPath: null,
      };
    }));
  }
  // The first meeting has a recording folder with both tracks, a voice
  // clip per speaker, screenshots and context items.
  generatedAddresses.clear();
  state.screenshots = new Map();
  state.contextItems = new Map();
  state.recordingFolders = new Map();
  const first = state.meetings.find((m) => m.id === 1);
  if (first) {
    const folder = `/mock/norv/meetings/${first.uuid}`;
    state.recordingFolders.set(1, folder);
    const lines = state.segments.get(1) ?? [];
    const length = first.durationSeconds * 1000;
    const spoken = (mine: boolean) => lines.filter((l) => (l.speakerLabel === "me") === mine);
    // The preview servers serve these tracks with byte ranges; a page
    // opened without them generates the audio in the page.
    const served = servesMedia();
    previewFiles.set(`${folder}/me.wav`, () => (served ? mediaPrefix + "me.wav" : audioAddress(length, spoken(true))));
    previewFiles.set(`${folder}/others.wav`, () => (served ? mediaPrefix + "others.wav" : audioAddress(length, spoken(false))));
    for (const speaker of state.speakers.get(1) ?? []) {
      speaker.clipPath = `${folder}/clips/${speaker.label}.wav`;
      previewFiles.set(speaker.clipPath, () =>
        served ? `${mediaPrefix}clips/${speaker.label}.wav` : audioAddress(3200, [{ speakerLabel: speaker.label, startMs: 0, endMs: 3200 }]),
      );
    }
    // The screenshots show the demo slide.
    for (const id of [500, 501]) {
      const path = `${folder}/screenshots/${id}.png`;
      previewFiles.set(path, () => {
        try {
          return "data:image/png;base64," + demoScreenshot();
        } catch {
          return path;
        }
      });
    }
    state.screenshots.set(1, [
      { id: 500, meetingId: 1, timestampMs: 120_000, relativePath: "screenshots/500.png" },
      { id: 501, meetingId: 1, timestampMs: 840_000, relativePath: "screenshots/501.png" },
    ]);
    const item = (id: number, kind: string, source: string, extra: Patch) => ({
      id, meetingId: 1, kind, timestampMs: 60_000 * (id - 599), source, sender: null, externalId: `demo-${id}`,
      text: null, linkUrl: null, relativePath: null, ...extra,
    });
    state.contextItems.set(1, [
      item(600, "text", "clipboard", { text: "Release checklist: export review, calendar bugs, notes." }),
      item(601, "chat", "quav", { sender: "Sam Lee", text: "I pushed the calendar fix branch." }),
      item(602, "link", "clipboard", { linkUrl: "https://example.com/roadmap" }),
      item(603, "file", "drop", { relativePath: "context/roadmap.pdf" }),
    ]);
  }
  state.summaries = new Map();
  for (const meeting of state.meetings) {
    if (meeting.id > 5 || meeting.kind !== "meeting") continue;
    const tasks = state.actionItems.filter((item) => item.meetingId === meeting.id);
    const lines = (state.segments.get(meeting.id) ?? []).slice(0, 2).map((segment) => `- ${segment.text}`);
    state.summaries.set(meeting.id, [
      "## Overview", "", ...lines, "",
      "## Decisions and tasks", "", ...tasks.map((item) => `- ${item.kind === "task" ? "[ ]" : "✓"} ${item.text}`),
    ].join("\n"));
  }
  state.customTemplates = [];
  state.webhooks = [];
  state.deliveries = new Map();
  state.resetVoiceprints = new Set([3]);
  const yesterday = new Date(now.getTime() - day);
  yesterday.setHours(16, 2, 0, 0);
  state.dictationHistory = [
    { id: "dictation-3", startedAt: new Date(now.getTime() - 18 * 60_000).toISOString(), durationSeconds: 9,
      text: "Bitte die Folien für Donnerstag noch einmal prüfen." },
    { id: "dictation-2", startedAt: new Date(now.getTime() - 80 * 60_000).toISOString(), durationSeconds: 14,
      text: "Erinnerung: das Angebot an Northwind bis Freitag schicken." },
    { id: "dictation-1", startedAt: yesterday.toISOString(), durationSeconds: 6, text: "Neue Idee für den Newsletter notieren." },
  ];
  state.meetingProjects = new Map();
  for (const meeting of state.meetings) if (meeting.id === 1 || meeting.id === 2) state.meetingProjects.set(meeting.uuid, "project-1");
  state.pairings = [{
    id: "5f0c8a3e9b7d4c21a6e3f1b2c4d5e6f7", state: "active", deviceName: "Pixel 9", claimCode: null,
    createdAt: now.getTime() - 9 * day, expiresAt: now.getTime() - 9 * day + 600_000,
    claimedAt: now.getTime() - 9 * day, lastSeenAt: now.getTime() - 3_600_000,
  }];
  state.recording = { state: "idle", startedAt: null };
  state.recordingPatch = {};
  state.quickNotePatch = {};
  state.dictationPatch = {};
  state.recapExpanded = false;
  state.failingSaves = 0;
  state.failures = new Map();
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
    people: clone(state.people),
    projectTree: projectTree(),
    customTemplates: clone(state.customTemplates),
    openTaskCount: state.actionItems.filter((item) => item.kind === "task" && !item.done && !item.archived).length,
    settings: clone(state.settings),
    recording: {
      state: recordingState,
      startedAt: state.recording.startedAt,
      app: recordingState === "idle" ? null : { id: "zoom", displayName: "Zoom" },
      isCapturingScreenshot: false,
      capturedContextCount: 0,
      lastCapturedContextTitle: null,
      healthWarning: null,
      hasSystemAudio: true,
      ...clone(state.recordingPatch),
    },
    recap: {
      expanded: state.recapExpanded,
      content: { currentTopic: "", bullets: [], openQuestions: [] },
      liveTranscript: "Speaker 1: Let's start with the roadmap.\nSpeaker 2: Sounds good.",
      currentSpeaker: "Speaker 1",
      placeholder: "Listening…",
      updatedSecondsAgo: null,
    },
    processingMeetingId: processing ? processing.id : null,
    processingStage: processing ? "Transcribing…" : null,
    processingProgress: processing ? 0.4 : null,
    model: {
      isPreparing: false, downloadProgress: null, statusText: "Parakeet v3 · ready", isDownloaded: true,
      isPreparingFocusModel: false, focusDownloadProgress: null, isFocusModelDownloaded: true, downloadError: null,
    },
    quickNote: {
      ...clone(state.quickNote),
      hotkeyFailed: false,
      hotkey: hotkey(String(state.settings.quickNoteShortcut ?? ""), toggleVariant(platform, "N")),
      ...clone(state.quickNotePatch),
    },
    dictation: {
      ...clone(state.dictation),
      hotkeyFailed: false,
      hotkey: hotkey(String(state.settings.dictationShortcut ?? ""), toggleVariant(platform, "X")),
      injection: { method: "remoteDesktopPortal", ready: true, message: null },
      message: null,
      hasLast: true,
      // Kept only when the setting says so.
      history: state.settings.keepDictationHistory === true ? clone(state.dictationHistory) : [],
      ...clone(state.dictationPatch),
    },
    shortcuts: {
      recordMeeting: hotkey(String(state.settings.recordMeetingShortcut ?? "")),
      panel: hotkey(String(state.settings.panelShortcut ?? "")),
    },
    calendarFeeds: (Array.isArray(state.settings.calendarICSURLs) ? state.settings.calendarICSURLs : []).map((url) => ({
      url,
      lastUpdatedAt: new Date(Date.now() - 5 * 60_000).toISOString(),
      lastFailed: false,
    })),
    pendingApp: { id: "zoom", displayName: "Zoom" },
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
    availableOllamaModels: [...ollamaModels],
    secrets: {},
    lastError: state.lastError,
    appVersion: "0.1.0-mock",
    storeBuild: q.get("store") === "1",
  };
}

// The hands-free variant of the quick-note and dictation shortcuts.
function toggleVariant(platform: string, key: string): string {
  return platform === "macos" ? `Ctrl+Alt+Super+${key}` : `Ctrl+Alt+Shift+${key}`;
}

function hotkey(accelerator: string, toggleTrigger: string | null = null): Patch {
  return {
    status: accelerator === "" ? "disabled" : "activePortal",
    path: "portal",
    accelerator,
    trigger: accelerator === "" ? null : accelerator,
    toggleTrigger,
    message: null,
    command: null,
    configurable: true,
  };
}

function projectTree(): Patch {
  const ref = (m: DemoMeeting) => ({ id: m.id, uuid: m.uuid, title: m.title, date: m.startedAt });
  const meetings = state.meetings.filter((m) => m.kind === "meeting");
  return {
    inbox: meetings.filter((m) => !state.meetingProjects.has(m.uuid)).map(ref),
    firms: organizations.map((firm) => ({
      id: firm.id,
      name: firm.name,
      color: firm.color,
      projects: firm.projects.map((project) => ({
        id: project.id,
        name: project.name,
        meetings: meetings.filter((m) => state.meetingProjects.get(m.uuid) === project.id).map(ref),
      })),
    })),
  };
}

// The suite project a meeting belongs to, as the detail carries it.
function suiteLinkOf(uuid: string): Patch | null {
  const projectId = state.meetingProjects.get(uuid);
  const firm = organizations.find((o) => o.projects.some((p) => p.id === projectId));
  const project = firm?.projects.find((p) => p.id === projectId);
  if (!firm || !project) return null;
  return { projectId: project.id, projectName: project.name, firmName: firm.name, trackedEntryCount: 0, trackedSeconds: 0, trackedEntryId: null };
}

function speakersOf(meetingId: number): Speaker[] {
  let speakers = state.speakers.get(meetingId);
  if (!speakers) state.speakers.set(meetingId, (speakers = []));
  return speakers;
}

function ensureSpeaker(meetingId: number, label: string): Speaker {
  const speakers = speakersOf(meetingId);
  let speaker = speakers.find((s) => s.label === label);
  if (!speaker) {
    const id = Math.max(meetingId * 100 - 1, ...speakers.map((s) => s.id)) + 1;
    speaker = { id, meetingId, label, displayName: speakerName(label), personId: null, clipPath: null };
    speakers.push(speaker);
  }
  return speaker;
}

function segmentOf(id: unknown): [number, DemoSegment] {
  for (const [meetingId, segments] of state.segments) {
    const segment = segments.find((s) => s.id === id);
    if (segment) return [meetingId, segment];
  }
  throw "Segment not found";
}

function personOf(id: unknown) {
  const person = state.people.find((p) => p.id === id);
  if (!person) throw "Person not found";
  return person;
}

function taskOf(id: unknown): ActionItem {
  const item = state.actionItems.find((i) => i.id === id);
  if (!item) throw "Task not found";
  return item;
}

function newTask(meetingId: number | null, kind: "task" | "decision", text: unknown, assignee: unknown, source: ActionItem["source"]) {
  const item: ActionItem = {
    id: Math.max(0, ...state.actionItems.map((i) => i.id)) + 1, meetingId, kind, text: String(text ?? ""),
    assignee: assignee == null ? null : String(assignee), done: false, sourceQuote: null, source, projectId: null,
    archived: false, transcriptOffsetMs: null, createdAt: new Date().toISOString(),
  };
  state.actionItems.push(item);
  return item;
}

function announceTask(item: ActionItem): void {
  if (item.meetingId !== null) announce(item.meetingId);
  else announce();
}

// A shared text becomes a context item: one http(s) address is a link.
function addContext(meetingId: unknown, text: string, source: string): void {
  const meeting = meetingOf(meetingId);
  const trimmed = text.trim();
  if (trimmed === "") throw "The shared text is empty.";
  const items = state.contextItems.get(meeting.id) ?? [];
  state.contextItems.set(meeting.id, items);
  const id = Math.max(599, ...[...state.contextItems.values()].flat().map((i) => Number(i.id))) + 1;
  const isLink = /^https?:\/\/\S+$/.test(trimmed);
  items.push({
    id, meetingId: meeting.id, kind: isLink ? "link" : "text", timestampMs: meeting.durationSeconds * 1000,
    source, sender: null, externalId: `preview-${id}`, text: isLink ? null : trimmed, linkUrl: isLink ? trimmed : null,
    relativePath: null,
  });
  announce(meeting.id);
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

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const mib = 1024 * 1024;

function meetingOf(id: unknown): DemoMeeting {
  const meeting = state.meetings.find((m) => m.id === id);
  if (!meeting) throw "Meeting not found";
  return meeting;
}

function updateFails(step: "check" | "download" | "install"): boolean {
  return query().get("updateFail") === step;
}

// Splits before word `beforeToken`; the cut is between the two words when
// the timings match the words, else where the characters say.
function splitSegment(segmentId: unknown, beforeToken: unknown): number | null {
  for (const [meetingId, segments] of state.segments) {
    const index = segments.findIndex((segment) => segment.id === segmentId);
    if (index < 0) continue;
    const segment = segments[index]!;
    const tokens = segment.text.split(/\s+/).filter((token) => token !== "");
    const at = Number(beforeToken);
    if (!Number.isInteger(at) || at <= 0 || at >= tokens.length) return null;
    const words = segment.words;
    let cut: number;
    if (words && words.length === tokens.length) {
      cut = Math.round((words[at - 1]!.endMs + words[at]!.startMs) / 2);
    } else {
      const before = tokens.slice(0, at).join(" ").length + 1;
      cut = segment.startMs + Math.round(((segment.endMs - segment.startMs) * before) / (segment.text.length + 1));
    }
    const nextId = Math.max(...[...state.segments.values()].flat().map((s) => s.id)) + 1;
    const tail: DemoSegment = {
      ...segment,
      id: nextId,
      startMs: cut,
      text: tokens.slice(at).join(" "),
      words: words && words.length === tokens.length ? words.slice(at) : null,
    };
    segment.endMs = cut;
    segment.text = tokens.slice(0, at).join(" ");
    segment.words = words && words.length === tokens.length ? words.slice(0, at) : null;
    segments.splice(index + 1, 0, tail);
    announce(meetingId);
    return nextId;
  }
  throw "Segment not found";
}

// Printed to the console and answered with nothing: what a browser cannot do.
const consoleOnly = [
  "paste_last_dictation", "toggle_task_panel", "set_task_panel_collapsed", "show_dictations_folder",
  "configure_system_shortcuts", "open_models_folder", "open_privacy_settings", "open_suite_ask_link",
];

export const previewCommands: Record<string, Imitation> = {
  get_snapshot: () => buildSnapshot(),
  clear_error: () => {
    state.lastError = null;
    announce();
  },
  toggle_recording: () => setRecording(state.recording.state === "idle" ? "recording" : "idle"),
  start_recording: () => setRecording(state.recording.state === "idle" ? "recording" : "idle"),
  stop_recording: () => setRecording("idle"),
  toggle_recap: () => {
    state.recapExpanded = !state.recapExpanded;
    announce();
  },
  update_settings: (args) => {
    if (state.failingSaves > 0) {
      state.failingSaves -= 1;
      throw "The settings file could not be written (preview).";
    }
    state.settings = { ...state.settings, ...((args.settings as Patch) ?? {}) };
    announce();
  },
  get_permissions: () => clone(state.permissions),
  request_permission: async (args) => {
    await wait(250);
    if (args.kind === "accessibility") state.permissions.accessibility = true;
    else if (args.kind === "microphone" || args.kind === "camera") state.permissions[args.kind] = "granted";
    return { ...clone(state.permissions), supported: platformOf() === "macos" };
  },
  open_settings_window: (args) => {
    previewEventBus.emit("norv://open-sheet", args.section ? `settings:${args.section}` : "settings");
  },
  open_main_window: (args) => {
    // Only the keys given, as norv writes the request.
    const request: Patch = {};
    for (const key of ["meetingId", "view", "dictationId"]) if (args[key] != null) request[key] = args[key];
    if (Object.keys(request).length > 0) previewEventBus.emit("norv://navigate", request);
  },
  toggle_dictation: () => {
    if (!state.dictation.active) {
      state.dictation = { active: true, phase: "recording", startedAt: new Date().toISOString(), locked: true };
      announce();
      return;
    }
    const sentence = "Das ist ein diktierter Beispielsatz.";
    previewEventBus.emit("norv://dictation", { committed: sentence, volatile: "" });
    if (state.settings.keepDictationHistory === true) {
      state.dictationHistory.unshift({
        id: `dictation-${state.dictationHistory.length + 4}`, startedAt: new Date().toISOString(), durationSeconds: 4, text: sentence,
      });
    }
    state.dictation = { ...state.dictation, phase: "transcribing" };
    announce();
    setTimeout(() => {
      state.dictation = { active: false, phase: "inserted", startedAt: null, locked: false };
      announce();
    }, 300);
  },
  toggle_quick_note: () => {
    state.quickNote = state.quickNote.active
      ? { active: false, startedAt: null, locked: false }
      : { active: true, startedAt: new Date().toISOString(), locked: true };
    announce();
  },
  get_meeting_detail: (args) => {
    const meeting = meetingOf(args.meetingId);
    const folder = state.recordingFolders.get(meeting.id) ?? null;
    const screenshots = state.screenshots.get(meeting.id) ?? [];
    const contextItems = state.contextItems.get(meeting.id) ?? [];
    const withFiles = folder !== null && (screenshots.length > 0 || contextItems.length > 0);
    return {
      meeting: { ...clone(meeting), recordingPath: folder },
      segments: clone(state.segments.get(meeting.id) ?? []),
      speakers: clone(state.speakers.get(meeting.id) ?? []),
      summary: state.summaries.has(meeting.id)
        ? { id: meeting.id, meetingId: meeting.id, template: meeting.templateId ?? "general",
            markdown: state.summaries.get(meeting.id), model: meeting.summaryModel, generatedAt: meeting.endedAt }
        : null,
      actionItems: clone(state.actionItems.filter((item) => item.meetingId === meeting.id)),
      screenshots: clone(screenshots),
      contextItems: clone(contextItems),
      recordingDirectory: withFiles ? folder : null,
      hasAudio: withFiles,
      meTrackPath: withFiles ? `${folder}/me.wav` : null,
      othersTrackPath: withFiles ? `${folder}/others.wav` : null,
      speakerTrackPaths: {},
      canRediarize: withFiles,
      isSummaryStale: false,
      isRetryProcessing: false,
      brund: suiteLinkOf(meeting.uuid),
      personIdsWithVoiceprint: [1, 2],
    };
  },
  add_finished_meeting_context_text: (args) => addContext(args.meetingId, String(args.text ?? ""), "text"),
  add_finished_meeting_context_from_clipboard: (args) =>
    addContext(args.meetingId, "Copied from the clipboard in the preview.", "clipboard"),
  apply_transcript_edit: (args) => {
    const meeting = meetingOf(args.meetingId);
    const edited = (Array.isArray(args.edited) ? args.edited : []) as DemoSegment[];
    let nextId = Math.max(0, ...[...state.segments.values()].flat().map((s) => s.id)) + 1;
    const segments = edited
      .map((segment) => ({ ...clone(segment), meetingId: meeting.id, id: segment.id > 0 ? segment.id : nextId++ }))
      .sort((a, b) => a.startMs - b.startMs);
    state.segments.set(meeting.id, segments);
    for (const segment of segments) ensureSpeaker(meeting.id, segment.speakerLabel);
    announce(meeting.id);
  },
  reassign_segments: (args) => {
    const meeting = meetingOf(args.meetingId);
    const label = String(args.label);
    ensureSpeaker(meeting.id, label);
    const ids = new Set(Array.isArray(args.segmentIds) ? args.segmentIds : []);
    for (const segment of state.segments.get(meeting.id) ?? []) if (ids.has(segment.id)) segment.speakerLabel = label;
    announce(meeting.id);
  },
  assign_speaker: (args) => {
    const meeting = meetingOf(args.meetingId);
    const speaker = ensureSpeaker(meeting.id, String(args.label));
    const person = state.people.find((p) => p.id === args.personId);
    speaker.personId = person ? person.id : null;
    if (person) speaker.displayName = person.name;
    announce(meeting.id);
  },
  regenerate_transcript: (args) => {
    const meeting = meetingOf(args.meetingId);
    meeting.status = "processing";
    meeting.processingStage = "transcribing";
    announce(meeting.id);
    setTimeout(() => {
      meeting.status = "ready";
      meeting.processingStage = null;
      announce(meeting.id);
    }, 2500);
  },
  test_template: async (args) => {
    await wait(900);
    const meeting = meetingOf(args.meetingId);
    if ((state.segments.get(meeting.id) ?? []).length === 0) {
      return { status: "noTranscript", message: "This meeting has no transcript yet." };
    }
    const template = (args.template ?? {}) as { sections?: Array<{ title: string }> };
    const markdown = (template.sections ?? []).map((section) => `## ${section.title}\n\n- …`).join("\n\n");
    return { status: "done", markdown, actionItems: [{ kind: "task", text: "Send the summary to the team", assignee: null }] };
  },
  suggested_organization: (args) => {
    const attendees = (Array.isArray(args.attendees) ? args.attendees : []).map((a) => String(a).toLowerCase());
    const firm = organizations.find((o) => attendees.some((a) => a.includes(o.name.toLowerCase())));
    return firm ? { id: firm.id, name: firm.name, color: firm.color } : null;
  },
  preview_delete_all_audio: () => ({ meetings: 3, bytes: 1.84e9, kept: 1 }),
  delete_all_audio: async () => {
    await wait(300);
    return 3;
  },
  run_recording_self_test: async () => {
    await wait(1200);
    return { micOk: true, systemOk: true, micPeak: 0.42, systemPeak: 0.31, message: "Both sources work." };
  },
  list_audio_inputs: () => [
    { id: "default", name: "Built-in microphone", isDefault: true },
    { id: "usb-headset", name: "USB headset", isDefault: false },
  ],
  upcoming_events: () => {
    const now = Date.now();
    const event = (title: string, inMinutes: number, attendeeCount: number) => ({
      title,
      start: new Date(now + inMinutes * 60_000).toISOString(),
      end: new Date(now + (inMinutes + 30) * 60_000).toISOString(),
      attendeeCount,
      provider: "Zoom",
    });
    return [event("Design review", 8, 4), event("Customer check-in", 240, 2)];
  },
  update_segment_text: (args) => {
    const [meetingId, segment] = segmentOf(args.segmentId);
    segment.text = String(args.text ?? "");
    segment.words = null;
    announce(meetingId);
  },
  rename_speaker: (args) => {
    const meeting = meetingOf(args.meetingId);
    ensureSpeaker(meeting.id, String(args.label)).displayName = String(args.name ?? "");
    announce(meeting.id);
  },
  unlink_speaker: (args) => {
    const meeting = meetingOf(args.meetingId);
    const speaker = speakersOf(meeting.id).find((s) => s.label === args.label && s.personId === args.personId);
    if (speaker) speaker.personId = null;
    announce(meeting.id);
  },
  rename_person: (args) => {
    const person = personOf(args.personId);
    person.name = String(args.name ?? "");
    person.updatedAt = new Date().toISOString();
    announce();
  },
  delete_person: (args) => {
    personOf(args.personId);
    state.people = state.people.filter((p) => p.id !== args.personId);
    for (const speakers of state.speakers.values()) for (const s of speakers) if (s.personId === args.personId) s.personId = null;
    announce();
  },
  set_me: (args) => {
    personOf(args.personId);
    for (const person of state.people) person.isMe = person.id === args.personId;
    announce();
  },
  update_action_item: (args) => {
    const item = taskOf(args.id);
    item.text = String(args.text ?? "");
    item.assignee = args.assignee == null ? null : String(args.assignee);
    announceTask(item);
  },
  delete_action_item: (args) => {
    const item = taskOf(args.id);
    state.actionItems = state.actionItems.filter((i) => i !== item);
    announceTask(item);
  },
  add_action_item: (args) => {
    const meeting = meetingOf(args.meetingId);
    const item = newTask(meeting.id, args.kind === "decision" ? "decision" : "task", args.text, args.assignee, "meeting");
    announceTask(item);
    return item.id;
  },
  add_own_task: (args) => {
    const item = newTask(null, "task", args.text, args.assignee, "self");
    item.projectId = args.projectId == null ? null : String(args.projectId);
    announceTask(item);
    return item.id;
  },
  set_tasks_project: (args) => {
    const ids = new Set(Array.isArray(args.ids) ? args.ids : []);
    for (const item of state.actionItems) if (ids.has(item.id)) item.projectId = args.projectId == null ? null : String(args.projectId);
    announce();
  },
  set_tasks_archived: (args) => {
    const ids = new Set(Array.isArray(args.ids) ? args.ids : []);
    for (const item of state.actionItems) if (ids.has(item.id)) item.archived = args.archived === true;
    announce();
  },
  delete_meetings: (args) => {
    const ids = new Set(Array.isArray(args.meetingIds) ? args.meetingIds : []);
    state.meetings = state.meetings.filter((m) => !ids.has(m.id));
    announce();
    return ids.size;
  },
  set_meeting_project: (args) => {
    const meeting = meetingOf(args.meetingId);
    if (args.engagementId == null) state.meetingProjects.delete(meeting.uuid);
    else state.meetingProjects.set(meeting.uuid, String(args.engagementId));
    announce(meeting.id);
  },
  assign_meetings: (args) => {
    const ids = new Set(Array.isArray(args.meetingIds) ? args.meetingIds : []);
    for (const meeting of state.meetings) {
      if (!ids.has(meeting.id)) continue;
      if (args.engagementId == null) state.meetingProjects.delete(meeting.uuid);
      else state.meetingProjects.set(meeting.uuid, String(args.engagementId));
    }
    announce();
  },
  list_projects: () => ({
    projects: organizations.flatMap((firm) =>
      firm.projects.map((p) => ({ id: p.id, name: p.name, hourlyRate: p.hourlyRate, orgId: firm.id, isArchived: false })),
    ),
    organizations: organizations.map((firm) => ({ id: firm.id, name: firm.name, color: firm.color, isArchived: false })),
  }),
  save_custom_template: (args) => {
    const template = clone((args.template ?? {}) as Patch & { id: string });
    const index = state.customTemplates.findIndex((t) => t.id === template.id);
    if (index >= 0) state.customTemplates[index] = template;
    else state.customTemplates.push(template);
    announce();
  },
  delete_custom_template: (args) => {
    state.customTemplates = state.customTemplates.filter((t) => t.id !== args.id);
    announce();
  },
  delete_dictation: (args) => {
    state.dictationHistory = state.dictationHistory.filter((d) => d.id !== args.id);
    announce();
  },
  companion_revoke: (args) => {
    state.pairings = state.pairings.filter((p) => p.id !== args.id);
    previewEventBus.emit("norv://companion", {});
    return previewCommands.companion_status!({});
  },
  list_webhooks: () => clone(state.webhooks),
  save_webhook: (args) => {
    const input = (args.webhook ?? {}) as Patch;
    const existing = state.webhooks.find((w) => w.id === input.id);
    const id = existing ? existing.id : `webhook-${state.webhooks.length + 1}`;
    const record = {
      id,
      name: String(input.name ?? ""),
      url: String(input.url ?? ""),
      events: Array.isArray(input.events) ? input.events.map(String) : [],
      retryAttempts: Number(input.retryAttempts ?? 3),
      timeoutMs: Number(input.timeoutMs ?? 10_000),
      enabled: input.enabled !== false,
      // null keeps the secret, an empty text removes it.
      hasSecret: input.secret === null || input.secret === undefined ? existing?.hasSecret === true : input.secret !== "",
      createdAt: existing ? existing.createdAt : new Date().toISOString(),
      lastDeliveryAt: existing?.lastDeliveryAt ?? null,
      lastStatus: existing?.lastStatus ?? null,
      lastError: existing?.lastError ?? null,
    };
    if (existing) Object.assign(existing, record);
    else state.webhooks.push(record);
    return id;
  },
  delete_webhook: (args) => {
    state.webhooks = state.webhooks.filter((w) => w.id !== args.id);
    state.deliveries.delete(String(args.id));
  },
  list_webhook_deliveries: (args) => clone(state.deliveries.get(String(args.id)) ?? []),
  send_webhook_samples: (args) => {
    const webhook = state.webhooks.find((w) => w.id === args.id);
    if (!webhook) throw "Webhook not found";
    const list = state.deliveries.get(webhook.id) ?? [];
    state.deliveries.set(webhook.id, list);
    const at = new Date().toISOString();
    for (const event of webhook.events) {
      list.push({
        id: `delivery-${list.length + 1}`, event, status: "delivered", attempts: 1, responseCode: 200, createdAt: at,
        lastAttemptAt: at, nextRetryAt: null,
        payload: JSON.stringify({ event, timestamp: at, data: { sample: true } }, null, 2),
      });
    }
    return webhook.events.length;
  },
  load_dossier: (args) => {
    const person = state.people.find((p) => p.id === args.personId);
    if (!person) return null;
    const linked = state.meetings.filter((m) => (state.speakers.get(m.id) ?? []).some((s) => s.personId === person.id));
    const ids = new Set(linked.map((m) => m.id));
    const name = person.name.trim().toLowerCase();
    const dates = linked.map((m) => m.startedAt).sort();
    const speakerLabelByMeeting: Record<string, string> = {};
    for (const meeting of linked) {
      const speaker = (state.speakers.get(meeting.id) ?? []).find((s) => s.personId === person.id);
      if (speaker) speakerLabelByMeeting[String(meeting.id)] = speaker.label;
    }
    const voiced = !state.resetVoiceprints.has(person.id);
    return {
      person: clone(person),
      meetings: linked.map((m) => ({ id: m.id, title: m.title, date: m.startedAt })),
      openTasks: clone(state.actionItems.filter((item) =>
        item.meetingId !== null && ids.has(item.meetingId) && !item.done && (item.assignee ?? "").trim().toLowerCase() === name)),
      firstSeen: dates[0] ?? null,
      lastSeen: dates.at(-1) ?? null,
      averageConfidence: 0.86,
      hasVoiceprint: voiced,
      voiceSources: voiced ? 2 : 0,
      clipPathByMeeting: {},
      speakerLabelByMeeting,
    };
  },
  reset_voiceprint: (args) => {
    state.resetVoiceprints.add(Number(args.personId));
    announce();
  },
  infer_names: async (args) => {
    const meeting = meetingOf(args.meetingId);
    await wait(1500);
    announce(meeting.id);
  },
  apply_meeting_participants: async (args) => {
    const meeting = meetingOf(args.meetingId);
    const now = new Date().toISOString();
    for (const name of Array.isArray(args.newNames) ? args.newNames : []) {
      const id = Math.max(0, ...state.people.map((p) => p.id)) + 1;
      state.people.push({ id, name: String(name), isMe: false, createdAt: now, updatedAt: now });
    }
    await wait(1200);
    announce(meeting.id);
  },
  mcp_status: () =>
    [["claude", "Claude Desktop"], ["claudeCode", "Claude Code"], ["codex", "Codex"], ["cursor", "Cursor"],
      ["vscode", "VS Code"], ["windsurf", "Windsurf"]].map(([client, displayName], index) => ({
      client, displayName, installed: index === 1, available: true, configPath: `/mock/config/${client}.json`,
    })),
  model_storage: () => {
    const models: Array<[string, string, number, boolean]> = [
      ["parakeetTdtV3", "Parakeet TDT v3", 640e6, true],
      ["whisperTurbo", "Whisper Turbo", 1.6e9, false],
      ["sileroVad", "Silero VAD", 2.2e6, true],
      ["pyannoteSegmentation", "Speaker segmentation", 6e6, true],
      ["speakerEmbedding", "Speaker embedding", 28e6, true],
      ["streamingNemotron", "Streaming English", 600e6, false],
    ];
    const speech = models.map(([id, title, bytes, downloaded]) => ({ id, title, bytes, downloaded }));
    return {
      speech,
      speechBytes: speech.filter((m) => m.downloaded).reduce((sum, m) => sum + m.bytes, 0),
      builtinBytes: 0,
      speechFolder: "/mock/norv/models",
    };
  },
  suite_status: () => ({ weskInstalled: true, sorleInstalled: true, missingRecaps: 3 }),
  delete_all_dictations: () => {
    const removed = state.dictationHistory.length;
    state.dictationHistory = [];
    announce();
    return removed;
  },
  suite_search: () => clone(suiteResults),
  suite_commands: () => clone(suiteCommands),
  invoke_suite_action: async (args) => {
    await wait(400);
    const actionId = String(args.actionId ?? "");
    if (actionId === "quav.knock" || actionId === "quav.openChat") return { outcome: "done", app: "quav", line: null };
    const command = suiteCommands.find((c) => c.actionId === actionId);
    if (!command) return { outcome: "unknownAction", app: "core", line: null };
    if (actionId === "wesk.startTimer" && query().get("suite") === "timerRunning") {
      return { outcome: "timerRunning", app: command.app, line: null };
    }
    return { outcome: "done", app: command.app, line: `${command.title}: done.` };
  },
  suite_intent_availability: () => ({ state: "ready", host: null, settings: null }),
  resolve_sentence: async (args) => {
    await wait(600);
    const sentence = String(args.sentence ?? "").trim();
    if (sentence === "") return [];
    return [{
      id: "intent-1", app: "norv", actionId: "norv.addTask", title: "Add a task",
      facts: [{ id: "text", label: "Task", value: sentence, assumed: false }],
      params: { text: sentence }, adjustInApp: false,
    }];
  },
  get_launch_at_login: () => false,
  get_launch_at_login_status: () => ({
    enabled: false,
    requiresApproval: platformOf() === "macos" && query().get("loginitem") === "approval",
  }),
  screenshot_edit_image: () => demoScreenshot(),
  save_screenshot_annotation: (args) => {
    const meeting = meetingOf(args.meetingId);
    const shot = (state.screenshots.get(meeting.id) ?? []).find((s) => s.id === args.screenshotId);
    if (!shot) throw "Screenshot not found";
    const png = String(args.pngBase64 ?? "");
    previewFiles.set(`${state.recordingFolders.get(meeting.id)}/${shot.relativePath}`, () => `data:image/png;base64,${png}`);
    generatedAddresses.delete(`${state.recordingFolders.get(meeting.id)}/${shot.relativePath}`);
    announce(meeting.id);
  },
  all_action_items: () => clone(state.actionItems),
  toggle_action_item: (args) => {
    const item = taskOf(args.id);
    item.done = args.done === true;
    announceTask(item);
  },
  list_templates: () => clone(builtInTemplates),
  ask_streaming: async (args) => {
    const meetingId = Number(args.meetingId);
    const meeting = meetingOf(meetingId);
    const words = askAnswer.split(" ");
    for (const [index, word] of words.entries()) {
      await wait(30);
      previewEventBus.emit("norv://ask-stream", {
        requestId: args.requestId, delta: (index === 0 ? "" : " ") + word, done: false, error: null, answer: null,
      });
    }
    const sources = (state.segments.get(meetingId) ?? []).slice(0, 2).map((segment) => ({
      meetingId, meetingTitle: meeting.title, meetingDate: meeting.startedAt, speaker: segment.speakerLabel,
      startMs: segment.startMs, snippet: segment.text,
    }));
    const answer = { answer: askAnswer, sources };
    previewEventBus.emit("norv://ask-stream", { requestId: args.requestId, delta: "", done: true, error: null, answer });
    return answer;
  },
  ask_across: async () => {
    await wait(600);
    const newest = state.meetings[0]!;
    const sources = (state.segments.get(newest.id) ?? []).slice(0, 2).map((segment) => ({
      meetingId: newest.id, meetingTitle: newest.title, meetingDate: newest.startedAt, speaker: segment.speakerLabel,
      startMs: segment.startMs, snippet: segment.text,
    }));
    return { answer: askAnswer, sources };
  },
  companion_status: () => ({
    enabled: query().get("companion") !== "off", listening: true, port: 47110, error: null, pairings: clone(state.pairings), receivedThisSession: 0,
  }),
  companion_start_pairing: () => {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    const id = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
    const createdAt = Date.now();
    const pairing: Pairing = {
      id, state: "waiting", deviceName: null, createdAt, expiresAt: createdAt + 600_000,
      claimedAt: null, lastSeenAt: null, claimCode: null,
    };
    state.pairings.push(pairing);
    setTimeout(() => {
      pairing.state = "active";
      pairing.deviceName = "Demo phone";
      pairing.claimedAt = pairing.lastSeenAt = Date.now();
      previewEventBus.emit("norv://companion", {});
    }, 5000);
    const qrSvg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 3 3"><path d="M0 0h1v1H0zM2 0h1v1H2zM1 1h1v1H1zM0 2h1v1H0z"/></svg>';
    return { id, qrSvg, expiresAt: pairing.expiresAt };
  },
  split_segment: (args) => splitSegment(args.segmentId, args.beforeToken),
  rename_meeting: (args) => {
    const meeting = state.meetings.find((m) => m.id === args.meetingId);
    if (!meeting) throw "Could not rename the meeting: it does not exist.";
    meeting.title = String(args.title ?? "");
    announce(meeting.id);
  },
  delete_meeting: (args) => {
    state.meetings = state.meetings.filter((m) => m.id !== args.meetingId);
    announce();
    return true;
  },
  create_person: (args) => {
    const id = Math.max(0, ...state.people.map((p) => p.id)) + 1;
    const now = new Date().toISOString();
    state.people.push({ id, name: String(args.name ?? ""), isMe: false, createdAt: now, updatedAt: now });
    announce();
    return id;
  },
  default_export_file_name: (args) => {
    const meeting = state.meetings.find((m) => m.id === args.meetingId);
    return (meeting ? meeting.title : "Meeting") + ".md";
  },
  meeting_markdown: (args) => {
    const meeting = meetingOf(args.meetingId);
    return `# ${meeting.title}\n\n${state.summaries.get(meeting.id) ?? ""}`;
  },
  update_summary_markdown: (args) => {
    const meeting = meetingOf(args.meetingId);
    state.summaries.set(meeting.id, String(args.markdown ?? ""));
    announce(meeting.id);
  },
  updater_status: () =>
    query().get("update") === "available"
      ? { channel: "inApp", checking: false, offer: state.update.offer }
      : { channel: "none", checking: false, offer: null },
  check_for_updates: async () => {
    await wait(600);
    if (updateFails("check")) throw "The update check failed (preview).";
    if (query().get("update") !== "available") return "You have the latest version.";
    state.update.offer = { version: "0.99.0", notes: "Faster transcripts.\nA new task panel." };
    return state.update.offer;
  },
  download_update: async () => {
    if (query().get("update") !== "available") throw "No update available.";
    if (updateFails("download")) throw "The update download failed (preview).";
    const total = 96 * mib;
    for (let step = 0; step <= 12; ++step) {
      previewEventBus.emit("brund://update-progress", { downloaded: (total * step) / 12, total });
      if (step < 12) await wait(150);
    }
    state.update.downloaded = true;
    return "0.99.0";
  },
  install_update: async () => {
    if (!state.update.downloaded) throw "Download the update first.";
    await wait(600);
    throw updateFails("install") ? "The update could not be installed (preview)." : "The preview cannot install updates.";
  },
  install_local_ai_model: () => {
    throw "Model downloads require the desktop app.";
  },
  check_summary_backend: async () => {
    await wait(400);
    const backend = state.settings.summaryBackend;
    if (backend === "integrated") return { ok: false, message: "Model downloads require the desktop app." };
    if (backend !== "local") return { ok: true, message: "Connection successful." };
    const model = String(state.settings.ollamaModel || "qwen3.5:9b");
    return ollamaModels.includes(model)
      ? { ok: true, message: `${model} is ready.` }
      : { ok: false, message: `${model} is not installed.` };
  },
  export_meeting_pdf: (args) => {
    console.info("[mock] export_meeting_pdf", args);
    return true;
  },
  export_meeting_package: (args) => {
    console.info("[mock] export_meeting_package", args);
    return true;
  },
  storage_usage: () => ({ bytes: 2.4e9 }),
  webhook_event_types: () => ["meeting_completed", "meeting_assigned", "meeting_deleted", "task_created", "task_completed"],
  calendar_connected: () => true,
  request_calendar_access: () => true,
  whats_new_from_other_edition: () => false,
  whats_new_media: () => {
    throw "Offline preview: no media.";
  },
  ...Object.fromEntries(
    consoleOnly.map((command) => [
      command,
      (args: Record<string, unknown>) => {
        console.info("[mock] " + command, args);
      },
    ]),
  ),
};

export async function previewInvoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  previewCallLog.push({ cmd: command, args: clone(args) });
  if (previewCallLog.length > callLogLimit) previewCallLog.splice(0, previewCallLog.length - callLogLimit);
  await wait(answerDelayMs);
  const failure = state.failures.get(command);
  if (failure !== undefined) throw failure;
  const imitation = previewCommands[command];
  if (!imitation) {
    console.info("[mock] " + command, args);
    return undefined;
  }
  return imitation(args);
}


export function previewFileAddress(path: string): string {
  const normal = path.replaceAll("\\", "/");
  const cached = generatedAddresses.get(normal);
  if (cached !== undefined) return cached;
  const generate = previewFiles.get(normal);
  if (!generate) return normal;
  const address = generate();
  generatedAddresses.set(normal, address);
  return address;
}

export interface PreviewHooks {
  dictation(patch: Patch): void;
  recording(patch: Patch): void;
  live(committed: string, volatile: string): void;
  level(value: number): void;
  setting(patch: Patch): void;
  permissions(patch: Patch): void;
  failSettingsSaves(count: number): void;
  // Makes a command fail with the text until it is called with null.
  fail(command: string, message: string | null): void;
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
      previewEventBus.emit("norv://levels", { mic: 0, system: 0, quickNote: 0, dictation: value });
    },
    setting(patch) {
      state.settings = { ...state.settings, ...patch };
      announce();
    },
    permissions(patch) {
      state.permissions = { ...state.permissions, ...patch };
      previewEventBus.emit("norv://permissions", { ...clone(state.permissions), supported: platformOf() === "macos" });
    },
    failSettingsSaves(count) {
      state.failingSaves = count;
    },
    fail(command, message) {
      if (message === null) state.failures.delete(command);
      else state.failures.set(command, message);
    },
    calls: previewCallLog,
  };
}
