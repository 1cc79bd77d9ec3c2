// The system permissions, kept between the views that show them.
import { api, onPermissions, rejectionText, Subscriptions } from "../commands";

export type PermissionKind = "microphone" | "camera" | "accessibility";
export type PermissionsReport = {
  supported: boolean;
  available?: boolean;
  microphone: string;
  camera: string;
  accessibility: boolean;
} & Record<string, unknown>;

export type PermissionControl = "allowed" | "openSettings" | "ask";

export function permissionControl(state: string): PermissionControl {
  if (state === "granted") return "allowed";
  if (state === "denied") return "openSettings";
  return "ask";
}

class PermissionsStore {
  report = $state<PermissionsReport | null>(null);
  busy = $state<PermissionKind | null>(null);
  error = $state<string | null>(null);

  // A failed refresh keeps the old report.
  async refresh(): Promise<void> {
    try {
      this.report = (await api.getPermissions()) as PermissionsReport;
    } catch {
      // silent
    }
  }

  private async request(kind: PermissionKind, openWhenDenied: boolean): Promise<void> {
    this.busy = kind;
    this.error = null;
    try {
      const report = (await api.requestPermission(kind)) as PermissionsReport;
      this.report = report;
      if (openWhenDenied && report?.[kind] === "denied") await api.openPrivacySettings(kind);
    } catch (failure) {
      this.error = rejectionText(failure);
    } finally {
      this.busy = null;
    }
  }

  ask(kind: "microphone" | "camera"): Promise<void> {
    return this.request(kind, true);
  }

  askAccessibility(): Promise<void> {
    return this.request("accessibility", false);
  }

  async openSettings(pane: string): Promise<void> {
    try {
      await api.openPrivacySettings(pane);
    } catch (failure) {
      this.error = rejectionText(failure);
    }
  }

  // Keeps the report fresh while a view shows it; returns the teardown.
  watch(): () => void {
    void this.refresh();
    const onFocus = () => void this.refresh();
    window.addEventListener("focus", onFocus);
    const subscriptions = new Subscriptions();
    subscriptions.add(onPermissions<PermissionsReport>((report) => (this.report = report))).catch(() => {});
    return () => {
      window.removeEventListener("focus", onFocus);
      subscriptions.close();
    };
  }
}

export const permissionsStore = new PermissionsStore();
