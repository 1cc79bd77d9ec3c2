// The page's one doorway to norv: commands (answered once, with a result or
// a rejection) and events. Inside the shell both go over its bridge; outside
// it the preview backend answers.
import { previewEventBus, previewFileAddress, previewInvoke } from "./preview/backend";
import { isInShell, shellBridge } from "./shell";

export type Args = Record<string, unknown>;
export type Unsubscribe = () => void;

export function callCommand<T = unknown>(command: string, args: Args = {}): Promise<T> {
  if (isInShell()) return shellBridge().invoke(command, args) as Promise<T>;
  return previewInvoke(command, args) as Promise<T>;
}

// An address the page may load a local file from: the shell's asset scheme
// with the whole path as one escaped segment (as the shell writes them), or
// the preview backend's file map outside the shell.
export function fileAddress(path: string): string {
  if (!isInShell()) return previewFileAddress(path);
  const escaped = encodeURIComponent(path).replace(/[!'()*]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
  return "asset://localhost/" + escaped;
}

// A key whose value is not given is left out of the JSON; an explicit null
// stays.
function argsOf(keys: readonly string[], values: readonly unknown[]): Args {
  const args: Args = {};
  keys.forEach((key, index) => {
    if (values[index] !== undefined) args[key] = values[index];
  });
  return args;
}

function snakeCase(method: string): string {
  return method.replace(/[A-Z]/g, (letter) => "_" + letter.toLowerCase());
}

// Method name → argument keys in parameter order. The command is the
// method's name in snake_case unless `renamed` says otherwise.
const positional = {
  getSnapshot: [], clearError: [], openSettingsWindow: ["section"], openOnboarding: [],
  hideTrayPanel: [], toggleTaskPanel: [], setTaskPanelCollapsed: ["collapsed"],
  taskPanelShortcutState: [], resizeOverlay: ["label", "width", "height"], quitApp: [],
  openLogFolder: [], openDataFolder: [], openModelsFolder: [], showDictationsFolder: [],
  storageUsage: [], revealPath: ["path"], openExternal: ["target"],
  updaterStatus: [], checkForUpdates: [], downloadUpdate: [], installUpdate: [],
  whatsNewMedia: ["version", "file"], whatsNewFromOtherEdition: [],
  companionStatus: [], companionStartPairing: [], companionRevoke: ["id"],
  toggleRecording: [], startRecording: [], stopRecording: [], captureScreenshot: [],
  screenshotEditImage: [], finishScreenshotEdit: ["pngBase64"], cancelScreenshotEdit: [],
  addMeetingContextText: ["text"], addMeetingContextFiles: ["dropId"],
  addMeetingContextFromClipboard: [], toggleRecap: [], acceptDetectionPrompt: [],
  ignoreDetectionPrompt: [], neverForDetectedApp: [], runRecordingSelfTest: [], listAudioInputs: [],
  getPermissions: [], requestPermission: ["kind"], openPrivacySettings: ["pane"],
  toggleQuickNote: [], stopQuickNote: [], toggleDictation: [], stopDictation: [],
  copyLastDictation: [], pasteLastDictation: [], deleteDictation: ["id"], deleteAllDictations: [],
  retryQuickNoteShortcut: [], retryDictationShortcut: [], configureSystemShortcuts: [],
  retryDictationInjection: [],
  getMeetingDetail: ["meetingId"], renameMeeting: ["meetingId", "title"], deleteMeeting: ["meetingId"],
  deleteMeetings: ["meetingIds"], retryProcessing: ["meetingId"],
  regenerateTranscript: ["meetingId", "engine"], autoTitle: ["meetingId"],
  regenerateSummary: ["meetingId", "templateId", "outputLanguage"], testTemplate: ["meetingId", "template"],
  updateSummaryMarkdown: ["meetingId", "markdown"], setMeetingLanguage: ["meetingId", "language"],
  addFinishedMeetingContextText: ["meetingId", "text"], addFinishedMeetingContextFiles: ["meetingId", "dropId"],
  addFinishedMeetingContextFromClipboard: ["meetingId"],
  saveScreenshotAnnotation: ["meetingId", "screenshotId", "pngBase64"], followUpDraft: ["meetingId"],
  renameSpeaker: ["meetingId", "label", "name"], reassignSegments: ["meetingId", "segmentIds", "label"],
  splitSegment: ["segmentId", "beforeToken"], mergeSegments: ["segmentIds"],
  updateSegmentText: ["segmentId", "text"], applyTranscriptEdit: ["meetingId", "original", "edited"],
  inferNames: ["meetingId", "attendees"], assignSpeaker: ["meetingId", "label", "personId"],
  unlinkSpeaker: ["meetingId", "label", "personId"],
  applyMeetingParticipants: ["meetingId", "personIds", "newNames"],
  allActionItems: [], toggleActionItem: ["id", "done"], updateActionItem: ["id", "text", "assignee"],
  deleteActionItem: ["id"], addActionItem: ["meetingId", "kind", "text", "assignee"],
  addOwnTask: ["text", "assignee", "projectId"], setTasksProject: ["ids", "projectId"],
  setTasksArchived: ["ids", "archived"],
  askStreaming: ["requestId", "meetingId", "question", "history"], cancelAsk: ["requestId"],
  askAcross: ["question", "history"],
  createPerson: ["name"], renamePerson: ["personId", "name"], deletePerson: ["personId"], setMe: ["personId"],
  resetVoiceprint: ["personId"], loadDossier: ["personId"],
  listTemplates: [], saveCustomTemplate: ["template"], deleteCustomTemplate: ["id"],
  upcomingEvents: ["limit"], calendarConnected: [], requestCalendarAccess: [], refreshCalendarFeeds: [],
  listProjects: [], setMeetingProject: ["meetingId", "engagementId"], assignMeetings: ["meetingIds", "engagementId"],
  createProjectAndAssign: ["meetingId", "name", "firmId", "firmName", "hourlyRate"],
  suggestedOrganization: ["attendees"],
  defaultExportFileName: ["meetingId"], meetingMarkdown: ["meetingId"], exportMeetingMarkdown: ["meetingId"],
  exportMeetingPdf: ["meetingId", "withTranscript"], exportAllMarkdown: [], exportMeetingPackage: ["meetingId"],
  importAudioFile: ["dropId"], importMeetingPackage: ["dropId"],
  updateSettings: ["settings"], setSecret: ["kind", "value"], refreshOllamaModels: [], checkSummaryBackend: [],
  getLocalAiModels: [], installLocalAiModel: ["modelId", "requestId"], cancelLocalAiDownload: ["requestId"],
  deleteLocalAiModel: ["modelId"], prepareModel: [], prepareFocusModel: [], deleteDownloadedModels: [],
  modelStorage: [], deleteSpeechModel: ["id"],
  getLaunchAtLogin: [], getLaunchAtLoginStatus: [], setLaunchAtLogin: ["enabled"], dismissOnboarding: [],
  previewRetention: ["audioRetentionDays", "audioMaxGigabytes", "dictationRetentionDays"],
  cleanupOldRecordings: [], previewDeleteAllAudio: [], deleteAllAudio: [], createDiagnosticsBundle: [],
  suiteStatus: [], backfillRecaps: [], suiteSearch: ["query"], suiteCommands: [], openSuiteAskLink: ["rowId"],
  refreshSuiteContacts: [], invokeSuiteAction: ["actionId", "paramsJson"], suiteIntentAvailability: [],
  resolveSentence: ["sentence"], runSuiteOwnAction: ["actionId", "paramsJson"],
  listWebhooks: [], saveWebhook: ["webhook"], deleteWebhook: ["id"], testWebhook: ["id"], webhookEventTypes: [],
  listWebhookDeliveries: ["id"], resendWebhookDelivery: ["webhookId", "deliveryId"], sendWebhookSamples: ["id"],
  mcpStatus: [], installMCP: ["client"], uninstallMCP: ["client"],
} as const satisfies Record<string, readonly string[]>;

const renamed: Partial<Record<keyof typeof positional, string>> = {
  installMCP: "install_mcp",
  uninstallMCP: "uninstall_mcp",
  // Applying the shortcuts again applies the dictation shortcut too.
  retryDictationShortcut: "retry_quick_note_shortcut",
};

export function commandOf(method: keyof typeof positional): string {
  return renamed[method] ?? snakeCase(method);
}

type Method = (...values: unknown[]) => Promise<unknown>;
type PositionalApi = { [name in keyof typeof positional]: Method };

export interface FeedbackInput {
  kind: string;
  message: string;
  email?: string | null;
  system: boolean;
  includeLogs: boolean;
}

interface SpecialApi {
  openMainWindow(meetingId?: number | null, options?: { view?: string; dictationId?: number }): Promise<unknown>;
  completeOnboarding(startRecording?: boolean): Promise<unknown>;
  sendFeedback(input: FeedbackInput): Promise<unknown>;
}

function buildApi(): PositionalApi & SpecialApi {
  const methods: Record<string, Method> = {};
  for (const [name, keys] of Object.entries(positional)) {
    const command = commandOf(name as keyof typeof positional);
    methods[name] = (...values) => callCommand(command, argsOf(keys, values));
  }
  const special: SpecialApi = {
    openMainWindow: (meetingId, options) =>
      callCommand("open_main_window", argsOf(["meetingId", "view", "dictationId"], [meetingId, options?.view, options?.dictationId])),
    completeOnboarding: (startRecording = false) => callCommand("complete_onboarding", { startRecording }),
    sendFeedback: (input) => callCommand("send_feedback", { ...input }),
  };
  return Object.assign(methods as PositionalApi, special);
}

export const api = buildApi();

export const eventNames = {
  snapshot: "norv://snapshot",
  levels: "norv://levels",
  recordingLive: "norv://recording-live",
  meetingChanged: "norv://meeting-changed",
  askStream: "norv://ask-stream",
  navigate: "norv://navigate",
  openSheet: "norv://open-sheet",
  dictation: "norv://dictation",
  permissions: "norv://permissions",
  companion: "norv://companion",
  fileDrop: "norv://file-drop",
} as const;

export const updateProgressEvent = "brund://update-progress";

export function subscribeEvent<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  if (isInShell()) return shellBridge().listen(event, (envelope) => handler(envelope.payload as T));
  return previewEventBus.listen(event, (payload) => handler(payload as T));
}

type Handler<T> = (payload: T) => void;
export const onSnapshot = <T = unknown>(h: Handler<T>) => subscribeEvent(eventNames.snapshot, h);
export const onLevels = <T = unknown>(h: Handler<T>) => subscribeEvent(eventNames.levels, h);
export const onRecordingLive = <T = unknown>(h: Handler<T>) => subscribeEvent(eventNames.recordingLive, h);
export const onMeetingChanged = <T = unknown>(h: Handler<T>) => subscribeEvent(eventNames.meetingChanged, h);
export const onAskStream = <T = unknown>(h: Handler<T>) => subscribeEvent(eventNames.askStream, h);
export const onNavigate = <T = unknown>(h: Handler<T>) => subscribeEvent(eventNames.navigate, h);
export const onOpenSheet = <T = unknown>(h: Handler<T>) => subscribeEvent(eventNames.openSheet, h);
export const onDictation = <T = unknown>(h: Handler<T>) => subscribeEvent(eventNames.dictation, h);
export const onPermissions = <T = unknown>(h: Handler<T>) => subscribeEvent(eventNames.permissions, h);
export const onFileDrop = <T = unknown>(h: Handler<T>) => subscribeEvent(eventNames.fileDrop, h);
export const onCompanion = (handler: () => void) => subscribeEvent(eventNames.companion, () => handler());

// A plain function: it unsubscribes once the subscription is confirmed, or
// at once when it already is.
export function onUpdateProgress<T = unknown>(handler: Handler<T>): Unsubscribe {
  let unsubscribe: Unsubscribe | null = null;
  let dropped = false;
  subscribeEvent(updateProgressEvent, handler).then(
    (stop) => (dropped ? stop() : (unsubscribe = stop)),
    () => {},
  );
  return () => {
    dropped = true;
    unsubscribe?.();
    unsubscribe = null;
  };
}

// Subscriptions of a view that may be torn down before they are confirmed:
// a late confirmation is undone at once, so no handler outlives its view.
export class Subscriptions {
  private stops: Unsubscribe[] = [];
  private closed = false;

  add(pending: Promise<Unsubscribe>): Promise<void> {
    return pending.then((stop) => {
      if (this.closed) stop();
      else this.stops.push(stop);
    });
  }

  close(): void {
    this.closed = true;
    for (const stop of this.stops.splice(0)) stop();
  }
}

export function rejectionText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  return String(value);
}

type ToastSink = (text: string) => void;
let showToast: ToastSink = (text) => console.warn(text);

// The dialog and toast host registers itself here.
export function setToastSink(sink: ToastSink): void {
  showToast = sink;
}

export function errorToastText(value: unknown, prefix?: string): string {
  const message = rejectionText(value).trim();
  if (prefix === undefined || prefix === "") return "⚠ " + message;
  if (message === "" || message === prefix) return "⚠ " + prefix;
  return "⚠ " + prefix + " " + message;
}

export function reportError(value: unknown, prefix?: string): void {
  showToast(errorToastText(value, prefix));
}

export function reportErrorWith(prefix: string): (value: unknown) => void {
  return (value) => reportError(value, prefix);
}

export async function reportIfFails<T>(pending: Promise<T>, prefix?: string): Promise<T | undefined> {
  try {
    return await pending;
  } catch (error) {
    reportError(error, prefix);
    return undefined;
  }
}
