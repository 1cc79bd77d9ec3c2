// The recording self-test of the page: one run at a time, its last result,
// and whether system audio ever passed, which outlives the page.
import { api, rejectionText } from "../commands";
import type { SelfTestResult } from "./checklist";

export const systemPassedKey = "norv.systemAudioTestPassed";

function storedPassed(): boolean {
  try {
    return localStorage.getItem(systemPassedKey) === "1";
  } catch {
    return false;
  }
}

export class SelfTestStore {
  running = $state(false);
  result = $state<SelfTestResult | null>(null);
  error = $state<string | null>(null);
  systemPassed = $state(storedPassed());

  async run(): Promise<void> {
    if (this.running) return;
    this.running = true;
    this.error = null;
    try {
      const result = (await api.runRecordingSelfTest()) as SelfTestResult;
      this.result = result;
      if (result?.systemOk === true) {
        this.systemPassed = true;
        try {
          localStorage.setItem(systemPassedKey, "1");
        } catch {
          // Passed for this page all the same.
        }
      }
    } catch (error) {
      this.error = rejectionText(error);
    } finally {
      this.running = false;
    }
  }
}

export let selfTestStore = new SelfTestStore();

export function resetSelfTest(): SelfTestStore {
  selfTestStore = new SelfTestStore();
  return selfTestStore;
}
