// The settings sheet's one save path. A change shows at once, then the whole
// record is sent; several saves may be in flight, each sending the record as
// it stood at its own change. Changes still unanswered are laid over every
// snapshot that arrives meanwhile, so a snapshot from before them never
// takes them back from view.
import { api, reportError } from "../commands";
import { tr } from "../i18n/translate.svelte";
import { appStore, setSettingsOverlay, type Snapshot } from "../stores/app.svelte";

export type Patch = Record<string, unknown>;
export type SaveState = "saving" | "error" | "saved";
export type SaveSettings = (patch: Patch) => Promise<void>;

const same = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);

class SettingsSaves {
  private inFlight = $state(0);
  private failed = $state(false);
  // Unanswered changes in the order they were made.
  private unanswered = new Map<number, Patch>();
  private counter = 0;
  // Raised by reset: answers to saves sent before it change nothing.
  private generation = 0;

  get state(): SaveState {
    if (this.inFlight > 0) return "saving";
    return this.failed ? "error" : "saved";
  }

  clearError(): void {
    this.failed = false;
  }

  overlay(settings: Snapshot["settings"]): Snapshot["settings"] {
    if (this.unanswered.size === 0) return settings;
    let laid = { ...(settings ?? {}) };
    for (const patch of this.unanswered.values()) laid = { ...laid, ...patch };
    return laid;
  }

  async save(change: Patch): Promise<void> {
    await this.attempt(change);
  }

  // As save, answering whether the change was kept: false once norv refused it.
  async attempt(change: Patch): Promise<boolean> {
    const held = appStore.snapshot;
    if (!held) return false;
    // Plain copies: the held record is reactive state, which a structured
    // clone (the preview backend's) cannot copy.
    const current = $state.snapshot(held.settings ?? {}) as Patch;
    const patch = $state.snapshot(change) as Patch;
    // A change to what is already there sends nothing.
    if (Object.entries(patch).every(([key, value]) => same(current[key], value))) return true;
    const settings = { ...current, ...patch };
    held.settings = settings;
    const number = ++this.counter;
    const generation = this.generation;
    this.unanswered.set(number, patch);
    this.inFlight += 1;
    let failure: unknown = null;
    try {
      await api.updateSettings(settings);
    } catch (error) {
      failure = error ?? "";
    }
    if (generation !== this.generation) return failure === null;
    this.unanswered.delete(number);
    this.inFlight -= 1;
    this.failed = failure !== null;
    if (failure === null) return true;
    reportError(failure, tr("Settings couldn't be saved."));
    try {
      appStore.apply((await api.getSnapshot()) as Snapshot);
    } catch {
      // The next snapshot event corrects the page all the same.
    }
    return false;
  }

  // For tests: back to a fresh page.
  reset(): void {
    this.generation += 1;
    this.unanswered.clear();
    this.inFlight = 0;
    this.failed = false;
  }
}

export const settingsSaves = new SettingsSaves();
setSettingsOverlay((settings) => settingsSaves.overlay(settings));

export const saveSettings: SaveSettings = (patch) => settingsSaves.save(patch);

// The same path for panes that show a refusal themselves: it rejects once
// norv refused the change (the toast has been shown already).
export const saveSettingsOrThrow: SaveSettings = async (patch) => {
  if (!(await settingsSaves.attempt(patch))) throw new Error(tr("Settings couldn't be saved."));
};
