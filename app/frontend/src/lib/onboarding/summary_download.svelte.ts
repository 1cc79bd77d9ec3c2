// The built-in summary model's download from the onboarding checklist. The
// flags live with the page, so leaving the step and coming back shows the
// download still running.
import { api, rejectionText } from "../commands";
import type { LocalAiModel } from "./checklist";

export const modelPollMs = 500;

function requestId(): string {
  if (typeof crypto?.randomUUID === "function") return crypto.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

export class SummaryDownload {
  running = $state(false);
  error = $state<string | null>(null);
  models = $state<LocalAiModel[] | null>(null);

  async loadModels(): Promise<void> {
    try {
      this.models = ((await api.getLocalAiModels()) as LocalAiModel[] | null) ?? [];
    } catch {
      this.models ??= [];
    }
  }

  // Reloads the list while the download runs; the returned stop ends that.
  pollWhileRunning(): () => void {
    const timer = setInterval(() => {
      if (this.running) void this.loadModels();
      else clearInterval(timer);
    }, modelPollMs);
    return () => clearInterval(timer);
  }

  async start(model: LocalAiModel): Promise<void> {
    if (this.running) return;
    this.running = true;
    this.error = null;
    const stop = this.pollWhileRunning();
    try {
      await api.installLocalAiModel(model.id, requestId());
    } catch (error) {
      this.error = rejectionText(error);
    } finally {
      stop();
      this.running = false;
      await this.loadModels();
    }
  }
}

export let summaryDownload = new SummaryDownload();

export function resetSummaryDownload(): SummaryDownload {
  summaryDownload = new SummaryDownload();
  return summaryDownload;
}
