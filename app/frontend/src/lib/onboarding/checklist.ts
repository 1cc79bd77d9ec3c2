// The "Ready to record" checklist of the onboarding window, decided apart
// from its drawing: which steps show, their texts, and whether each is done.
import { formatLocale, tr } from "../i18n/translate.svelte";
import type { SelfTestResult } from "../main/self_test.svelte";

export interface AudioInput {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface LocalAiModel {
  id: string;
  label?: string;
  embedding: boolean;
  bytes: number;
  downloadedBytes: number;
  installed: boolean;
}


export interface SpeechModelState {
  isDownloaded?: boolean;
  isPreparing?: boolean;
  downloadProgress?: number | null;
  downloadError?: { offline?: boolean } | string | null;
}

export interface StepAction {
  label: string;
  run: () => void;
  disabled?: boolean;
}

export interface CheckStep {
  id: "microphone" | "test" | "model" | "summaries";
  title: string;
  meta?: string;
  done: boolean;
  action?: StepAction;
}

export interface ChecklistInput {
  audioInputs: AudioInput[] | null;
  selfTest: { running: boolean; result: SelfTestResult | null; error: string | null; systemPassed: boolean };
  recording: boolean;
  model: SpeechModelState;
  transcriptionEngine: string;
  backend: string;
  integratedModel: string;
  localModels: LocalAiModel[] | null;
  summaryDownloadRunning: boolean;
  summaryDownloadError: string | null;
  runSelfTest: () => void;
  prepareModel: () => void;
  downloadSummaryModel: (model: LocalAiModel) => void;
}

const warn = (text: string) => `⚠ ${text}`;

export function summaryModel(models: readonly LocalAiModel[] | null, chosen: string): LocalAiModel | undefined {
  const usable = (models ?? []).filter((model) => !model.embedding);
  return usable.find((model) => model.id === chosen) ?? usable[0];
}

// Gigabytes with at most one decimal, in the formatting locale.
export function gigabytes(bytes: number): string {
  return new Intl.NumberFormat(formatLocale(), { maximumFractionDigits: 1 }).format(bytes / 1e9);
}

// A peak amplitude on a meter from −60 dB (empty) to 0 dB (full).
export function peakRatio(peak: number | undefined): number {
  if (typeof peak !== "number" || !(peak > 0)) return 0;
  return Math.min(1, Math.max(0, (20 * Math.log10(peak) + 60) / 60));
}

export const percentText = (ratio: number) => `${Math.round(ratio * 100)} %`;

function microphoneStep(inputs: AudioInput[] | null): CheckStep {
  if (inputs === null) return { id: "microphone", title: tr("Microphone"), meta: tr("Checking audio…"), done: false };
  if (inputs.length === 0) {
    return {
      id: "microphone",
      title: tr("Microphone"),
      meta: warn(tr("No microphone found. norv records through PipeWire or PulseAudio — check that an input device is connected and enabled.")),
      done: false,
    };
  }
  const input = inputs.find((entry) => entry.isDefault) ?? inputs[0]!;
  return { id: "microphone", title: tr("Microphone ready: %@", input.name), done: true };
}

function testStep(input: ChecklistInput): CheckStep {
  const { running, result, error, systemPassed } = input.selfTest;
  const step = (fields: Partial<CheckStep>): CheckStep => ({ id: "test", title: tr("Test recording"), done: false, ...fields });
  if (running) return step({ meta: tr("Testing — norv plays a short sound and listens…") });
  const action: StepAction = {
    label: result || error ? tr("Test again") : tr("Test"),
    run: input.runSelfTest,
    disabled: input.recording,
  };
  if (error) return step({ meta: warn(error), action });
  if (result && result.micOk && result.systemOk) {
    return step({ title: tr("Test recording passed"), meta: tr("norv hears you and what your computer plays."), done: true, action });
  }
  if (result) return step({ meta: warn(result.message ?? ""), action });
  return step({
    meta: tr("A few seconds: norv plays a short sound and checks that it hears your microphone and the others in a call."),
    done: systemPassed,
    action,
  });
}

function modelStep(input: ChecklistInput): CheckStep {
  const { model } = input;
  if (input.transcriptionEngine !== "parakeet" && input.transcriptionEngine !== "whisper") {
    return { id: "model", title: tr("Prepare transcription"), meta: tr("Transcription runs with the cloud engine you chose."), done: true };
  }
  if (model.isDownloaded && !model.isPreparing) return { id: "model", title: tr("Transcription ready"), done: true };
  const waitText = tr("One-time download. You can record already — norv transcribes as soon as it is ready.");
  if (model.isPreparing) return { id: "model", title: tr("Prepare transcription"), meta: waitText, done: false };
  if (model.downloadError) {
    const offline = typeof model.downloadError === "object" && model.downloadError.offline === true;
    const reason = offline ? tr("No connection") : tr("Download failed");
    return {
      id: "model",
      title: tr("Prepare transcription"),
      meta: `${warn(tr("Not loaded"))} · ${reason}. ${tr("Recordings are saved and transcribed later.")}`,
      done: false,
      action: { label: tr("Try again"), run: input.prepareModel },
    };
  }
  return { id: "model", title: tr("Prepare transcription"), meta: waitText, done: false, action: { label: tr("Download"), run: input.prepareModel } };
}

function summariesStep(input: ChecklistInput): CheckStep {
  const model = summaryModel(input.localModels, input.integratedModel);
  if (model?.installed) return { id: "summaries", title: tr("Summaries ready"), done: true };
  if (input.summaryDownloadRunning) {
    return { id: "summaries", title: tr("Prepare summaries"), meta: tr("One-time download, runs in the background."), done: false };
  }
  const meta = input.summaryDownloadError
    ? `${warn(tr("Not loaded"))} · ${input.summaryDownloadError}`
    : model
      ? tr("Built-in model, %@ GB. One-time download, nothing leaves this computer.", gigabytes(model.bytes))
      : tr("Built-in model. One-time download, nothing leaves this computer.");
  const step: CheckStep = { id: "summaries", title: tr("Prepare summaries"), meta, done: false };
  if (model) {
    step.action = { label: input.summaryDownloadError ? tr("Try again") : tr("Download"), run: () => input.downloadSummaryModel(model) };
  }
  return step;
}

export function checklistSteps(input: ChecklistInput): CheckStep[] {
  const steps = [microphoneStep(input.audioInputs), testStep(input), modelStep(input)];
  if (input.backend === "integrated") steps.push(summariesStep(input));
  return steps;
}

// The accelerator in force: the desktop's trigger while its binding is
// active, else the setting, else the default.
export function effectiveAccelerator(hotkey: { status?: string; trigger?: string | null } | null | undefined, setting: unknown): string {
  if (hotkey?.status === "activePortal" && typeof hotkey.trigger === "string" && hotkey.trigger !== "") return hotkey.trigger;
  if (typeof setting === "string" && setting !== "") return setting;
  return "Ctrl+Alt+X";
}
