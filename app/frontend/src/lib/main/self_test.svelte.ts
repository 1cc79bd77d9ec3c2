// The recording self-test as the Today page, the settings sheet and
// onboarding share it; only whether system audio once passed survives.
import { api, rejectionText } from "../commands";

export const systemAudioPassedKey = "norv.systemAudioTestPassed";

export interface SelfTestResult {
  micOk?: boolean;
  systemOk?: boolean;
  micPeak?: number;
  systemPeak?: number;
  message?: string | null;
}

function storedPass(): boolean {
  try {
    return localStorage.getItem(systemAudioPassedKey) === "1";
  } catch {
    return false;
  }
}

export class SelfTestStore {
  running = $state(false);
  result = $state<SelfTestResult | null>(null);
  error = $state<string | null>(null);
  systemPassed = $state(storedPass());

  async run(): Promise<void> {
    if (this.running) return;
    this.running = true;
    this.error = null;
    try {
      const result = ((await api.runRecordingSelfTest()) ?? {}) as SelfTestResult;
      this.result = result;
      if (result.systemOk === true) {
        this.systemPassed = true;
        try {
          localStorage.setItem(systemAudioPassedKey, "1");
        } catch {
          // The pass still counts for this page.
        }
      }
    } catch (failure) {
      this.error = rejectionText(failure);
    } finally {
      this.running = false;
    }
  }
}

// One per page, shared by every view of the window.
export let selfTestStore = new SelfTestStore();

// A fresh store, as a new page would start with (tests).
export function resetSelfTest(): SelfTestStore {
  selfTestStore = new SelfTestStore();
  return selfTestStore;
}
