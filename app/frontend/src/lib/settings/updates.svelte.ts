// In-app updates: whether they are offered here, the steps from check to
// install, and what the updates section shows for each state.
import { api, onUpdateProgress, rejectionText, type Unsubscribe } from "../commands";
import { tr, trKey } from "../i18n/translate.svelte";
import { choose } from "../ui/feedback.svelte";
import { layerStack } from "../ui/layers.svelte";

export interface UpdaterStatus {
  channel?: string;
  canCheckForUpdates?: boolean;
  notice?: string | null;
  updateAvailable?: string | null;
  updateNotes?: string | null;
}

export interface UpdatesVisibility {
  visible: boolean;
  toggleDisabled: boolean;
  buttonDisabled: boolean;
  note: string | null;
  available: string | null;
}

export function updatesVisibility(
  platform: string,
  status: UpdaterStatus | null | undefined,
  busy: boolean,
  storeBuild = false,
): UpdatesVisibility {
  const channel = status?.channel;
  return {
    visible: !storeBuild && (platform === "macos" || (!!status && channel !== "none")),
    toggleDisabled: channel !== "inApp",
    buttonDisabled: busy || !status || status.canCheckForUpdates === false,
    note: status && channel !== "inApp" ? (status.notice ?? null) : null,
    available: status?.updateAvailable ?? null,
  };
}

export interface Offer {
  version: string;
  notes: string | null;
}
export type UpdateStep = "check" | "download" | "install";
export type UpdateState =
  | { phase: "idle" }
  | { phase: "checking" }
  | { phase: "upToDate"; message: string | null }
  | { phase: "available" | "downloading" | "downloaded" | "installing"; offer: Offer }
  | { phase: "failed"; step: UpdateStep; message: string; offer: Offer | null };
export interface UpdateProgress {
  downloaded?: number;
  total?: number | null;
  installing?: boolean;
}

export interface UpdateAdapter {
  check(): Promise<{ version: string | null; notes?: string | null; message?: string | null }>;
  download(): Promise<unknown>;
  install(): Promise<unknown>;
  describe(error: unknown): string;
}

const textOrNone = (text: string | null | undefined) => {
  const trimmed = (text ?? "").trim();
  return trimmed === "" ? null : trimmed;
};

export function busyStep(state: UpdateState): UpdateStep | null {
  if (state.phase === "checking") return "check";
  if (state.phase === "downloading") return "download";
  if (state.phase === "installing") return "install";
  return null;
}

export function offerOf(state: UpdateState): Offer | null {
  return "offer" in state ? state.offer : null;
}

function allowed(state: UpdateState, step: UpdateStep): boolean {
  if (busyStep(state) !== null) return false;
  if (step === "check") return true;
  const failedHere = state.phase === "failed" && state.step === step && state.offer !== null;
  if (step === "download") return state.phase === "available" || failedHere;
  return state.phase === "downloaded" || failedHere;
}

interface StepOptions {
  signal?: AbortSignal;
  blockedReason?: () => string | null | undefined;
}

// Waits one frame so that what the dialog's answer changed is drawn first.
const nextRender = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export class UpdateStore {
  state = $state<UpdateState>({ phase: "idle" });
  progress = $state<UpdateProgress | null>(null);
  private stopProgress: Unsubscribe | null = null;
  private offering = false;

  constructor(
    private readonly adapter: UpdateAdapter,
    private readonly subscribe: (handler: (progress: UpdateProgress) => void) => Unsubscribe,
  ) {}

  seed(version: string | null | undefined, notes?: string | null): void {
    const state = this.state;
    if (state.phase === "available") {
      if (version === undefined) return;
      const sameNotes = notes === undefined || notes === null || textOrNone(notes) === state.offer.notes;
      if (version === state.offer.version && sameNotes) return;
      this.state = version ? { phase: "available", offer: { version, notes: textOrNone(notes) } } : { phase: "idle" };
      return;
    }
    if (version && (state.phase === "idle" || state.phase === "upToDate")) {
      this.state = { phase: "available", offer: { version, notes: textOrNone(notes) } };
    }
  }

  async run(step: UpdateStep): Promise<void> {
    const before = this.state;
    if (!allowed(before, step)) return;
    this.stopProgress ??= this.subscribe((progress) => (this.progress = progress));
    const offer = offerOf(before);
    const message = (error: unknown) => this.adapter.describe(error).trim();
    if (step === "check") {
      this.state = { phase: "checking" };
      try {
        const answer = await this.adapter.check();
        this.state = answer.version
          ? { phase: "available", offer: { version: answer.version, notes: textOrNone(answer.notes) } }
          : { phase: "upToDate", message: textOrNone(answer.message) };
      } catch (error) {
        this.state = { phase: "failed", step: "check", message: message(error), offer: null };
      }
    } else if (step === "download" && offer) {
      this.progress = null;
      this.state = { phase: "downloading", offer };
      try {
        const answer = await this.adapter.download();
        const next = typeof answer === "string" && answer !== "" && answer !== offer.version ? { version: answer, notes: null } : offer;
        this.state = { phase: "downloaded", offer: next };
      } catch (error) {
        this.state = { phase: "failed", step: "download", message: message(error), offer };
      }
    } else if (step === "install" && offer) {
      this.state = { phase: "installing", offer };
      try {
        if ((await this.adapter.install()) === false) this.state = before;
      } catch (error) {
        this.state = { phase: "failed", step: "install", message: message(error), offer };
      }
    }
    if (this.state.phase !== "installing") this.progress = null;
  }

  async checkAndOffer({ signal, blockedReason }: StepOptions = {}): Promise<void> {
    if (signal?.aborted || this.offering || !allowed(this.state, "check")) return;
    this.offering = true;
    try {
      await this.run("check");
      const state = this.state;
      if (signal?.aborted || state.phase !== "available" || layerStack.hasBlockingModal()) return;
      const reason = blockedReason?.() || null;
      const version = state.offer.version;
      // With a reason to wait the dialog only informs: its one button installs nothing.
      const confirmed = await choose({
        tone: reason ? "consequence" : "irreversible",
        title: trKey("updates.offerTitle"),
        message: trKey("updates.available", { version }) + (reason ? " " + reason : ""),
        irreversibleNote: trKey("updates.restarts"),
        releaseNotes: state.offer.notes ? { version, notes: state.offer.notes } : undefined,
        size: state.offer.notes ? "M" : undefined,
        confirm: reason ? { label: trKey("updates.later"), value: false } : { label: trKey("updates.installNow"), value: true },
        cancel: { label: trKey("updates.later"), value: false, hidden: reason !== null },
        signal,
        abortValue: false,
      });
      if (!confirmed) return;
      await nextRender();
      const now = this.state;
      if (now.phase === "available" && now.offer.version === version) await this.installNow({ signal, blockedReason });
    } finally {
      this.offering = false;
    }
  }

  async installNow({ signal, blockedReason }: StepOptions = {}): Promise<void> {
    const stopped = () => signal?.aborted === true || layerStack.hasBlockingModal() || !!blockedReason?.();
    if (stopped()) return;
    const offer = offerOf(this.state);
    if (offer && allowed(this.state, "download")) {
      await this.run("download");
      const state = this.state;
      if (state.phase !== "downloaded" || state.offer.version !== offer.version) return;
    }
    if (stopped()) return;
    await this.run("install");
  }
}

type CheckAnswer = { available?: boolean; version?: string | null; notes?: string | null; message?: string | null } | string | null;

export const norvUpdateAdapter: UpdateAdapter = {
  async check() {
    const answer = (await api.checkForUpdates()) as CheckAnswer;
    if (typeof answer === "string") return { version: null, message: tr(answer) };
    if (answer && (answer.available ?? true) && answer.version) return { version: answer.version, notes: answer.notes ?? null };
    return { version: null, message: answer?.message ? tr(answer.message) : null };
  },
  download: () => api.downloadUpdate(),
  install: () => api.installUpdate(),
  describe: (error) => tr(rejectionText(error)),
};

export const updateStore = new UpdateStore(norvUpdateAdapter, (handler) => onUpdateProgress<UpdateProgress>(handler));

export interface UpdateStatusView {
  text: string | null;
  error: boolean;
  action: "download" | "install" | null;
  meter: "download" | "install" | null;
}

export function updateStatusView(state: UpdateState): UpdateStatusView {
  const version = offerOf(state)?.version ?? "";
  switch (state.phase) {
    case "idle":
      return { text: null, error: false, action: null, meter: null };
    case "checking":
      return { text: trKey("updates.checking"), error: false, action: null, meter: null };
    case "upToDate":
      return { text: state.message ?? trKey("updates.upToDate"), error: false, action: null, meter: null };
    case "available":
      return { text: trKey("updates.available", { version }), error: false, action: "download", meter: null };
    case "downloading":
      return { text: trKey("updates.available", { version }), error: false, action: "download", meter: "download" };
    case "downloaded":
      return { text: trKey("updates.downloaded", { version }), error: false, action: "install", meter: null };
    case "installing":
      return { text: trKey("updates.downloaded", { version }), error: false, action: "install", meter: "install" };
    case "failed":
      return {
        text: state.message || trKey("updates.failed"),
        error: true,
        action: state.step === "check" ? null : state.step,
        meter: null,
      };
  }
}

// The meter's fill and figure.
export function updateMeter(meter: "download" | "install", progress: UpdateProgress | null): { ratio: number; valueText: string } {
  const total = progress?.total ?? 0;
  const downloaded = progress?.downloaded ?? 0;
  const ratio = meter === "install" ? 1 : total ? downloaded / total : 0;
  const valueText =
    meter === "install" || total ? `${Math.round(ratio * 100)} %` : `${Math.round(downloaded / 1_048_576)} MB`;
  return { ratio, valueText };
}
