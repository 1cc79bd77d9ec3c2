// The snapshot, the audio levels and a one-second clock, shared by every
// view of the page; also applies theme and UI language of each snapshot.
import { api, onLevels, onRecordingLive, onSnapshot, rejectionText, type Unsubscribe } from "../commands";
import { translator } from "../i18n/translate.svelte";

export type Snapshot = {
  recording?: { state?: string; startedAt?: string | null } & Record<string, unknown>;
  recap?: unknown;
  settings?: { appearance?: string; uiLanguage?: string | null } & Record<string, unknown>;
  meetings?: unknown[];
  capabilities?: { platform?: string } & Record<string, unknown>;
} & Record<string, unknown>;

export type AudioLevels = { mic: number; system: number; quickNote: number; dictation: number };
const silence = (): AudioLevels => ({ mic: 0, system: 0, quickNote: 0, dictation: 0 });

type RecordingLive = { recording: Snapshot["recording"]; recap: unknown };

type SettingsOverlay = (settings: Snapshot["settings"]) => Snapshot["settings"];
let settingsOverlay: SettingsOverlay = (settings) => settings;

// The settings save path lays its unanswered changes over each snapshot.
export function setSettingsOverlay(overlay: SettingsOverlay): void {
  settingsOverlay = overlay;
}

function applyTheme(appearance: string | undefined): void {
  const root = document.documentElement;
  if (appearance === "dark" || appearance === "light") root.setAttribute("data-theme", appearance);
  else root.removeAttribute("data-theme");
}

class AppStore {
  snapshot = $state<Snapshot | null>(null);
  // The meetings as norv sent them, unproxied: a list of thousands read
  // through the snapshot's deep proxy costs a proxy per meeting. Nothing
  // changes meetings in place; each snapshot brings a new list.
  private plainMeetings = $state.raw<unknown[]>([]);
  private plainProjectTree = $state.raw<unknown>(null);
  levels = $state<AudioLevels>(silence());
  now = $state(Date.now());
  startError = $state<string | null>(null);
  isStarting = $state(false);
  private started = false;
  private clock: ReturnType<typeof setInterval> | null = null;
  private stops: Unsubscribe[] = [];

  get isRecording(): boolean {
    return this.snapshot?.recording?.state === "recording";
  }
  get isBusy(): boolean {
    return this.snapshot?.recording?.state === "stopping";
  }
  get meetings(): unknown[] {
    return this.plainMeetings;
  }
  // The clients' projects and their meetings, unproxied like the meetings.
  get projectTree(): unknown {
    return this.plainProjectTree;
  }
  get settings(): Snapshot["settings"] | undefined {
    return this.snapshot?.settings;
  }

  apply(snapshot: Snapshot): void {
    if (snapshot.settings !== undefined) snapshot.settings = settingsOverlay(snapshot.settings);
    this.plainMeetings = Array.isArray(snapshot.meetings) ? snapshot.meetings : [];
    this.plainProjectTree = snapshot.projectTree ?? null;
    this.snapshot = snapshot;
    applyTheme(snapshot.settings?.appearance);
    translator.setLanguage(snapshot.settings?.uiLanguage);
  }

  // Only payloads of the recording the held snapshot knows are used: a new
  // state or start time always comes with a full snapshot.
  private applyLive(live: RecordingLive): void {
    const held = this.snapshot;
    if (!held || !live?.recording) return;
    if (live.recording.state !== held.recording?.state || live.recording.startedAt !== held.recording?.startedAt) return;
    held.recording = live.recording;
    held.recap = live.recap;
  }

  // Never rejects: a failure is kept in startError.
  async start(): Promise<void> {
    if (this.isStarting || this.started) return;
    this.isStarting = true;
    this.startError = null;
    const stops: Unsubscribe[] = [];
    try {
      stops.push(await onSnapshot<Snapshot>((snapshot) => this.apply(snapshot)));
      stops.push(await onLevels<AudioLevels>((levels) => (this.levels = levels)));
      stops.push(await onRecordingLive<RecordingLive>((live) => this.applyLive(live)));
      this.apply((await api.getSnapshot()) as Snapshot);
      this.stops = stops;
      this.started = true;
      this.clock = setInterval(() => {
        if (!document.hidden) this.now = Date.now();
      }, 1000);
    } catch (error) {
      for (const stop of stops) stop();
      this.snapshot = null;
      this.startError = rejectionText(error);
    } finally {
      this.isStarting = false;
    }
  }

  // For tests: back to the state of a fresh page.
  reset(): void {
    for (const stop of this.stops.splice(0)) stop();
    if (this.clock !== null) clearInterval(this.clock);
    this.clock = null;
    this.started = false;
    this.snapshot = null;
    this.plainMeetings = [];
    this.plainProjectTree = null;
    this.levels = silence();
    this.startError = null;
    this.isStarting = false;
  }
}

export const appStore = new AppStore();
