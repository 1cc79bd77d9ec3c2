import { cleanup, render, screen, waitFor } from "@testing-library/svelte";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { previewCallLog, previewCommands, resetPreviewState } from "../../lib/preview/backend";
import { saveSettings } from "../../lib/settings/save.svelte";
import { updateStore } from "../../lib/settings/updates.svelte";
import { appStore } from "../../lib/stores/app.svelte";
import { pendingSettingsAction } from "../../lib/stores/pending_settings.svelte";
import AboutUpdates from "./AboutUpdates.svelte";

const originals = { ...previewCommands };

beforeEach(async () => {
  resetPreviewState(new Date());
  updateStore.state = { phase: "idle" };
  await appStore.start();
});
afterEach(() => {
  cleanup();
  appStore.reset();
  pendingSettingsAction.pending = null;
  Object.assign(previewCommands, originals);
});

const checks = () => previewCallLog.filter((entry) => entry.cmd === "check_for_updates").length;
const shown = () => render(AboutUpdates, { settings: appStore.settings ?? {}, save: saveSettings });

describe("the updates section of the about pane", () => {
  it("runs a check a link asked for once the button is usable, and shows the answer", async () => {
    previewCommands.updater_status = () => ({ channel: "inApp", canCheckForUpdates: true });
    previewCommands.check_for_updates = () => "You have the latest version.";
    pendingSettingsAction.pending = "checkForUpdates";
    shown();
    await waitFor(() => expect(checks()).toBe(1));
    expect(pendingSettingsAction.pending).toBeNull();
    await waitFor(() => expect(screen.getAllByText("You have the latest version.").length).toBeGreaterThan(0));
    expect(screen.getByRole("switch", { name: "Automatically check for updates" }).hasAttribute("disabled")).toBe(false);
  });

  it("drops the asked-for check where updates are not offered and hides the rows", async () => {
    previewCommands.updater_status = () => ({ channel: "none", notice: "Your package manager updates norv." });
    pendingSettingsAction.pending = "checkForUpdates";
    shown();
    await waitFor(() => expect(pendingSettingsAction.pending).toBeNull());
    expect(checks()).toBe(0);
    expect(screen.queryByRole("button", { name: "Check for updates" })).toBeNull();
  });

  it("offers what norv already found, with its notes", async () => {
    previewCommands.updater_status = () => ({ channel: "inApp", canCheckForUpdates: true, updateAvailable: "0.99.0", updateNotes: "- Faster" });
    shown();
    await waitFor(() => expect(screen.getAllByText("Version 0.99.0 is available.").length).toBe(2));
    expect(screen.getByRole("button", { name: "Install now" })).toBeTruthy();
    expect(screen.getByText("New in 0.99.0")).toBeTruthy();
  });
});
