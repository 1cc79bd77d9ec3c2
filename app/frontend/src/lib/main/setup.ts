// The Today page's setup checklist on Linux: what each step says and whether
// it is done, from the snapshot and the page's own readiness answers.
import { tr } from "../i18n/translate.svelte";
import type { SelfTestResult } from "./self_test.svelte";

export interface AudioInput {
  name?: string;
  isDefault?: boolean;
}

export type StepId = "microphone" | "system-audio" | "transcription" | "summaries";
export type StepAction =
  | "onboarding"
  | "system-settings"
  | "self-test"
  | "prepare-model"
  | "builtin-model"
  | "ask-microphone"
  | "microphone-settings"
  | "system-audio-privacy";

export interface SetupStep {
  id: StepId;
  title: string;
  meta: string;
  done: boolean;
  action: { kind: StepAction; label: string; disabled?: boolean } | null;
}

export interface SetupInputs {
  settings: Record<string, unknown>;
  systemAudio: boolean;
  model: { isDownloaded?: boolean; isPreparing?: boolean; downloadProgress?: number | null; downloadError?: { offline?: boolean } | null } | null;
  inputs: AudioInput[] | null;
  selfTest: { running: boolean; result: SelfTestResult | null; error: string | null; systemPassed: boolean };
  recording: boolean;
  builtinMissing: boolean;
  platform?: "linux" | "macos" | "windows";
  // macOS: the permissions store's word on the microphone and whether it asks now.
  microphone?: { granted: boolean; asking: boolean };
}

export function setupSteps(input: SetupInputs): SetupStep[] {
  const { settings, selfTest } = input;
  const steps: SetupStep[] = [];

  const platform = input.platform ?? "linux";
  const mac = platform === "macos";
  const known = input.inputs !== null && !mac;
  const micReady = mac
    ? input.microphone?.granted === true
    : known
      ? input.inputs!.length > 0 && selfTest.result?.micOk !== false
      : settings.hasCompletedOnboarding === true;
  const device = mac ? undefined : (input.inputs?.find((entry) => entry.isDefault) ?? input.inputs?.[0]);
  if (mac) {
    steps.push({
      id: "microphone",
      title: micReady ? tr("Microphone allowed") : tr("Allow the microphone"),
      meta: micReady ? tr("Taken over from the setup — no second prompt.") : tr("norv uses your microphone only while you record."),
      done: micReady,
      action: { kind: "ask-microphone", label: tr("Allow"), disabled: input.microphone?.asking === true },
    });
  } else {
    steps.push({
      id: "microphone",
      title: micReady && device?.name ? tr("Microphone ready: %@", device.name) : micReady ? tr("Microphone allowed") : tr("Allow the microphone"),
      meta:
        known && input.inputs!.length === 0
          ? "⚠ " + tr("No microphone found. Connect one, or allow access under Privacy & security → Microphone.")
          : tr("norv uses your microphone only while you record."),
      done: micReady,
      action:
        platform === "windows"
          ? { kind: "microphone-settings", label: tr("Open microphone settings") }
          : { kind: "onboarding", label: tr("Open setup") },
    });
  }

  const result = selfTest.result;
  if (mac) {
    steps.push({
      id: "system-audio",
      title: tr("System audio"),
      meta: tr("macOS asks once, at the first recording."),
      done: input.systemAudio,
      action: { kind: "system-audio-privacy", label: tr("Allow ↗") },
    });
  } else {
    steps.push({
      id: "system-audio",
      title: !input.systemAudio ? tr("Allow system audio") : selfTest.systemPassed ? tr("System audio tested") : tr("Test system audio"),
      meta: !input.systemAudio
        ? tr("So norv also hears the others in the call. Your microphone alone only records you.")
        : selfTest.running
          ? tr("Testing — norv plays a short sound and listens…")
          : selfTest.error
            ? "⚠ " + selfTest.error
            : result && result.systemOk === false
              ? "⚠ " + (result.message ?? "")
              : selfTest.systemPassed
                ? tr("norv hears what your computer plays — the others in a call land on their own track.")
                : tr("A few seconds: norv plays a short sound and checks that it hears it."),
      done: input.systemAudio && selfTest.systemPassed,
      action: !input.systemAudio
        ? { kind: "system-settings", label: tr("Open settings") }
        : { kind: "self-test", label: result ? tr("Test again") : tr("Test"), disabled: selfTest.running || input.recording },
    });
  }

  const local = settings.transcriptionEngine === "parakeet" || settings.transcriptionEngine === "whisper";
  const model = input.model ?? {};
  const failed = model.downloadError && !model.isPreparing;
  const progress = model.downloadProgress;
  steps.push({
    id: "transcription",
    title: tr("Prepare transcription"),
    meta: !local
      ? tr("Transcription runs with the cloud engine you chose.")
      : failed
        ? `⚠ ${tr("Not loaded")} · ${model.downloadError!.offline ? tr("No connection") : tr("Download failed")}. ${tr("Recordings are saved and transcribed later.")}`
        : model.isPreparing
          ? typeof progress === "number" && progress < 1
            ? tr("%lld %% · runs in the background", Math.round(progress * 100))
            : tr("Loading the model …")
          : tr("One-time download. You can record already — norv transcribes as soon as it is ready."),
    done: !local || model.isDownloaded === true,
    action: model.isPreparing ? null : { kind: "prepare-model", label: failed ? tr("Try again") : tr("Download") },
  });

  if (settings.backend === "integrated")
    steps.push({
      id: "summaries",
      title: tr("Prepare summaries (optional)"),
      meta: tr(
        "Built-in model, one-time download, nothing leaves this computer. Without it meetings keep their transcript and the summary follows after the download.",
      ),
      done: !input.builtinMissing,
      action: { kind: "builtin-model", label: tr("Download") },
    });
  return steps;
}
