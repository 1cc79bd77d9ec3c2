// Shared set-up of the pane tests: a started app store on the preview
// backend, a fake save path, stand-ins for commands, and answers to the
// confirmation dialog.
import { previewCallLog, previewCommands, resetPreviewState } from "../../../lib/preview/backend";
import { appStore, type Snapshot } from "../../../lib/stores/app.svelte";
import { feedback } from "../../../lib/ui/feedback.svelte";

type Imitation = (args: Record<string, unknown>) => unknown;
const replaced = new Map<string, Imitation | undefined>();

export async function startPreview(): Promise<void> {
  resetPreviewState();
  previewCallLog.splice(0);
  await appStore.start();
}

export function stopPreview(): void {
  for (const [command, original] of replaced) {
    if (original) previewCommands[command] = original;
    else delete previewCommands[command];
  }
  replaced.clear();
  feedback.current?.answer(false);
  appStore.reset();
}

export function imitate(command: string, answer: Imitation): void {
  if (!replaced.has(command)) replaced.set(command, previewCommands[command]);
  previewCommands[command] = answer;
}

export { calls } from "../../../lib/preview/testing";

export function withSnapshot(change: Partial<Snapshot>): void {
  appStore.apply({ ...appStore.snapshot!, ...change });
}

// A save path like the sheet's: records each patch, and fails while told to.
export function fakeSave() {
  const patches: Record<string, unknown>[] = [];
  const state = { fail: false };
  const save = async (patch: Record<string, unknown>) => {
    patches.push(patch);
    if (state.fail) throw new Error("disk full");
  };
  return { patches, state, save };
}

export function settingsOf(change: Record<string, unknown> = {}): Record<string, unknown> {
  return { ...(appStore.settings ?? {}), ...change };
}

export function pendingQuestion() {
  return feedback.current;
}

export function answer(confirmed: boolean): void {
  const shown = feedback.current;
  if (!shown) throw new Error("no question is shown");
  shown.answer(confirmed);
}

// A promise with its resolvers at hand.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}
