// Whether the phone companion is on. Answers may arrive out of order: only
// one newer than the one held is kept.
import { api } from "../commands";

class CompanionStore {
  on = $state<boolean | null>(null);
  answered = $state(0);
  started = $state(0);

  async refresh(): Promise<void> {
    const number = ++this.started;
    let value = false;
    try {
      value = ((await api.companionStatus()) as { enabled?: boolean } | null)?.enabled === true;
    } catch {
      value = false;
    }
    if (number > this.answered) {
      this.on = value;
      this.answered = number;
    }
  }
}

export const companionStore = new CompanionStore();
