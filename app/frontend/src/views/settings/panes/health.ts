// The health line of the permissions pane: one item per thing a recording
// needs, and the pane that fixes it.

export interface HealthItem {
  label: string;
  ok: boolean;
  fix: string;
}

type Snapshot = Record<string, any> | null;
interface Model {
  id?: string;
  installed?: boolean;
  embedding?: boolean;
}

export function healthItems(
  snapshot: Snapshot,
  {
    devices,
    models,
    report,
  }: { devices: unknown[] | null; models: Model[] | null; report?: { available?: boolean; microphone?: string } | null },
): HealthItem[] {
  const settings = (snapshot?.settings ?? {}) as Record<string, unknown>;
  const capabilities = (snapshot?.capabilities ?? {}) as Record<string, unknown>;
  const secrets = (snapshot?.secrets ?? {}) as Record<string, unknown>;
  const items: HealthItem[] = [];
  if (devices !== null) {
    const mac = capabilities.platform === "macos";
    const macDenied = mac && report?.available === true && report.microphone !== "granted";
    items.push({ label: "Microphone", ok: devices.length > 0 && !macDenied, fix: "permissions" });
  }
  if (settings.systemAudioSource !== "off") items.push({ label: "System audio", ok: capabilities.systemAudio === true, fix: "recording" });
  const engine = settings.transcriptionEngine;
  const transcribing =
    engine === "elevenLabs" ? secrets.elevenLabs === true : engine === "openAI" ? secrets.openAI === true : snapshot?.model?.isDownloaded === true;
  const localEngine = engine !== "elevenLabs" && engine !== "openAI";
  items.push({ label: "Transcription", ok: transcribing, fix: transcribing || !localEngine ? "transcription" : "models" });
  const backend = settings.backend;
  let summary: boolean | null = null;
  if (backend === "claudeCode") summary = capabilities.claudeCLI === true;
  else if (backend === "codexCLI") summary = capabilities.codexCLI === true;
  else if (backend === "local") summary = capabilities.ollamaInstalled === true;
  else if (backend === "cloud") summary = secrets.anthropic === true;
  else if (backend === "integrated" && models !== null) {
    const chosen = typeof settings.integratedModel === "string" ? settings.integratedModel : "";
    const usable = models.filter((model) => model.installed === true && model.embedding !== true);
    summary = usable.some((model) => chosen === "" || model.id === chosen);
  }
  if (summary !== null) items.push({ label: "Summary", ok: summary, fix: "summary" });
  return items;
}

// The pane "Fix ›" opens: the first item that is not fine and that another pane fixes.
export function firstFix(items: readonly HealthItem[], here = "permissions"): string | null {
  return items.find((item) => !item.ok && item.fix !== here)?.fix ?? null;
}
