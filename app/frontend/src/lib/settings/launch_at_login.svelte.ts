// Whether norv starts at login, as the desktop reports it.
import { api, rejectionText } from "../commands";

export interface LaunchAtLoginStatus {
  enabled: boolean;
  requiresApproval: boolean;
}

class LaunchAtLoginStore {
  status = $state<LaunchAtLoginStatus | null>(null);

  // A failure keeps the status held.
  async refresh(): Promise<void> {
    try {
      this.status = (await api.getLaunchAtLoginStatus()) as LaunchAtLoginStatus;
    } catch {
      // unchanged
    }
  }

  // Answers the error text of a failure; the status then returns to the old one.
  async set(enabled: boolean): Promise<string | null> {
    const old = this.status;
    this.status = { enabled, requiresApproval: false };
    try {
      await api.setLaunchAtLogin(enabled);
    } catch (error) {
      this.status = old;
      return rejectionText(error);
    }
    await this.refresh();
    return null;
  }
}

export const launchAtLoginStore = new LaunchAtLoginStore();
