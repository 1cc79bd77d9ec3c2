// The built-in model downloads of the preview backend for these pages: a
// download moves on by a quarter on every model-list poll, a cancel ends it
// with norv's answer, and ?download=fail breaks it half-way.
import { previewCommands } from "../../../src/lib/preview/backend";

type Model = { id: string; label: string; bytes: number; downloadedBytes: number; installed: boolean; embedding: boolean };

export function installModelStandIn(query: URLSearchParams): void {
  const models: Model[] = [
    { id: "qwen3.5-2b", label: "Qwen3.5 2B (1,28 GB · schnell)", bytes: 1.28e9, downloadedBytes: 0, installed: false, embedding: false },
    { id: "qwen3.5-4b", label: "Qwen3.5 4B (2,71 GB · ausgewogen)", bytes: 2.71e9, downloadedBytes: 0, installed: true, embedding: false },
    { id: "embed-small", label: "Embedding small", bytes: 3e8, downloadedBytes: 0, installed: false, embedding: true },
  ];
  let running: { id: string; requestId: string; finish: (error?: string) => void } | null = null;
  const fails = query.get("download") === "fail";

  previewCommands.get_local_ai_models = () => {
    if (running) {
      const model = models.find((item) => item.id === running!.id)!;
      model.downloadedBytes = Math.min(model.bytes, model.downloadedBytes + model.bytes / 4);
      if (fails && model.downloadedBytes >= model.bytes / 2) running.finish("The download server did not answer.");
      else if (model.downloadedBytes >= model.bytes) {
        model.installed = true;
        running.finish();
      }
    }
    return structuredClone(models);
  };
  previewCommands.install_local_ai_model = (args) =>
    new Promise<null>((resolve, reject) => {
      if (running) return reject("Another download is running.");
      running = {
        id: String(args.modelId),
        requestId: String(args.requestId),
        finish: (error) => {
          running = null;
          if (error) reject(error);
          else resolve(null);
        },
      };
    });
  previewCommands.cancel_local_ai_download = (args) => {
    const current = running as { requestId: unknown; finish(error: string | null): void } | null;
    if (current && current.requestId === args.requestId) current.finish("Download cancelled.");
  };
  previewCommands.delete_local_ai_model = (args) => {
    const model = models.find((item) => item.id === args.modelId);
    if (model) Object.assign(model, { installed: false, downloadedBytes: 0 });
  };
}
