// The AI panes' tables and the choices they derive from settings and the
// snapshot.
import { tr } from "../i18n/translate.svelte";

export type Backend = "integrated" | "local" | "openAICompatible" | "cloud" | "claudeCode" | "codexCLI";

export type Capabilities = { ollamaInstalled?: boolean; claudeCLI?: boolean; codexCLI?: boolean };

export interface BackendRow {
  value: Backend;
  label: () => string;
  description: () => string;
  note?: () => string;
  tool?: keyof Capabilities;
  moreOptions?: boolean;
  provider?: string;
  title: () => string;
}

const fixed = (text: string) => () => text;

export const backends: readonly BackendRow[] = [
  {
    value: "integrated",
    label: () => tr("On this device (recommended)"),
    description: () => tr("Built-in model · nothing leaves this computer."),
    title: () => tr("Built-in model"),
  },
  {
    value: "local",
    label: fixed("Ollama"),
    description: () => tr("On this device · your own models through Ollama."),
    tool: "ollamaInstalled",
    moreOptions: true,
    title: fixed("Ollama"),
  },
  {
    value: "openAICompatible",
    label: () => tr("Own server (OpenAI-compatible)"),
    description: () => tr("On this device or on the network — depending on the address you enter."),
    note: fixed("LM Studio, llama.cpp, Jan, vLLM, LocalAI"),
    moreOptions: true,
    title: () => tr("Own server (OpenAI-compatible)"),
  },
  {
    value: "cloud",
    label: fixed("Claude Haiku 4.5"),
    description: () => tr("Cloud · the transcript goes to Anthropic · your own key."),
    provider: "Anthropic",
    title: fixed("Claude Haiku 4.5"),
  },
  {
    value: "claudeCode",
    label: fixed("Claude Code"),
    description: () => tr("Cloud · the transcript goes to Anthropic · through your installed tool."),
    tool: "claudeCLI",
    provider: "Anthropic",
    title: fixed("Claude Code"),
  },
  {
    value: "codexCLI",
    label: fixed("Codex CLI"),
    description: () =>
      tr("Cloud · the transcript goes to OpenAI, for summaries, topics and tasks only · through your installed tool."),
    tool: "codexCLI",
    provider: "OpenAI",
    title: fixed("Codex CLI"),
  },
];

export function backendOf(value: unknown): BackendRow {
  return backends.find((row) => row.value === value) ?? backends[0]!;
}

// The radio options: the tool's note when it is missing; the two local
// servers only with more options.
export function backendOptions(capabilities: Capabilities, showMore: boolean) {
  return backends
    .filter((row) => !row.moreOptions || showMore)
    .map((row) => {
      const missing = row.tool !== undefined && capabilities[row.tool] !== true;
      return {
        value: row.value,
        label: row.label(),
        description: row.description(),
        note: missing ? tr("Not found on this computer.") : row.note?.(),
      };
    });
}

export const claudeCodeModels = [
  { value: "haiku", label: "Claude Haiku" },
  { value: "sonnet", label: "Claude Sonnet" },
  { value: "opus", label: "Claude Opus" },
] as const;

// "sonnet" and "claude-sonnet-4" both mean Sonnet; anything else shows Haiku.
export function claudeCodeModelOf(stored: unknown): string {
  const text = typeof stored === "string" ? stored : "";
  const found = claudeCodeModels.find((model) => text === model.value || text.startsWith(`claude-${model.value}-`));
  return found?.value ?? "haiku";
}

export const builtInTemplates = [
  { id: "general", name: "General" },
  { id: "one_on_one", name: "1:1" },
  { id: "standup", name: "Standup" },
  { id: "sales", name: "Sales/Client" },
] as const;

export interface LocalAiModel {
  id: string;
  label: string;
  bytes: number;
  downloadedBytes: number;
  installed: boolean;
  embedding: boolean;
}

// The built-in model choice: a saved id that is no longer offered first, by
// its id; then every language model.
export function integratedChoices(saved: string, models: readonly LocalAiModel[]) {
  const language = models.filter((model) => !model.embedding);
  const options = language.map((model) => ({ value: model.id, label: tr(model.label) }));
  if (saved !== "" && !language.some((model) => model.id === saved)) options.unshift({ value: saved, label: saved });
  const value = saved !== "" ? saved : (language[0]?.id ?? "");
  return { options, value, chosen: language.find((model) => model.id === value) };
}

// The Ollama choice: a saved model missing from the list is offered as not
// installed.
export function ollamaChoices(saved: string, known: readonly string[]) {
  const options = known.map((name) => ({ value: name, label: name }));
  if (saved !== "" && !known.includes(saved)) options.unshift({ value: saved, label: tr("%@ (not installed)", saved) });
  return options;
}

export const ollamaDefaultUrl = "http://localhost:11434";
export const openAICompatibleDefaultUrl = "http://localhost:1234/v1";
export const ollamaDownloadPage = "https://ollama.com/download";
export const codexGuide = "https://developers.openai.com/codex/cli";

export interface SpeechModelInfo {
  id: string;
  title: string;
  bytes: number;
  downloaded: boolean;
}
export interface ModelStorage {
  speech: SpeechModelInfo[];
  speechBytes: number;
  builtinBytes: number;
}

export interface ModelStatus {
  isPreparing?: boolean;
  downloadProgress?: number | null;
  isDownloaded?: boolean;
  downloadError?: { message: string; offline: boolean } | null;
  isPreparingFocusModel?: boolean;
  focusDownloadProgress?: number | null;
  isFocusModelDownloaded?: boolean;
}

export function transcriptionModel(settings: Record<string, unknown>) {
  return settings.transcriptionEngine === "whisper"
    ? { id: "whisperTurbo", title: "Whisper large-v3-turbo" }
    : { id: "parakeetTdtV3", title: "Parakeet" };
}

export function liveModel(settings: Record<string, unknown>) {
  return settings.focusTranscriptionEngine === "streamingEnglish"
    ? { id: "streamingNemotron", title: "Nemotron Streaming" }
    : { id: "parakeetTdtV3", title: "Parakeet" };
}

export const diarizationModelIds = ["pyannoteSegmentation", "speakerEmbedding"] as const;
export const silenceModelId = "sileroVad";

// Not installed, some bytes there and a known size.
export const isPartial = (model: LocalAiModel) => !model.installed && model.downloadedBytes > 0 && model.bytes > 0;
