import { cleanup, render, screen, waitFor } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../../lib/commands";
import { translator } from "../../lib/i18n/translate.svelte";
import { resetSelfTest } from "../../lib/main/self_test.svelte";
import { appStore } from "../../lib/stores/app.svelte";
import OnboardingWindow from "./OnboardingWindow.svelte";

function snapshot(model: Record<string, unknown>, settings: Record<string, unknown> = {}) {
  appStore.apply({
    settings: { uiLanguage: "en", enableDictation: true, transcriptionEngine: "parakeet", backend: "ollama", ...settings },
    meetings: [],
    model,
    dictation: { phase: "idle", active: false, hotkey: { status: "activePortal", trigger: "Ctrl+Alt+X" } },
    capabilities: { platform: "linux" },
  });
}

beforeEach(() => {
  translator.setLanguage("en");
  resetSelfTest();
  vi.spyOn(api, "listAudioInputs").mockResolvedValue([]);
});
afterEach(() => {
  vi.restoreAllMocks();
  appStore.reset();
  cleanup();
});

describe("OnboardingWindow", () => {
  it("prepares a missing model on “Let's go” and shows an input list that failed as no microphone", async () => {
    vi.spyOn(api, "listAudioInputs").mockRejectedValue("No audio server");
    const prepare = vi.spyOn(api, "prepareModel").mockResolvedValue(undefined);
    snapshot({ isDownloaded: false, isPreparing: false });
    const user = userEvent.setup();
    render(OnboardingWindow);
    await user.click(screen.getByRole("button", { name: "Let's go" }));
    expect(prepare).toHaveBeenCalledOnce();
    await screen.findByText(/No microphone found/);
  });

  it("shows a failed completion in the error line and lets the user try again", async () => {
    const complete = vi.spyOn(api, "completeOnboarding").mockRejectedValueOnce("The settings could not be written.");
    snapshot({ isDownloaded: true });
    const user = userEvent.setup();
    render(OnboardingWindow);
    await user.click(screen.getByRole("button", { name: "Skip" }));
    expect((await screen.findByRole("alert")).textContent).toBe("⚠ The settings could not be written.");
    expect(complete).toHaveBeenCalledWith(false);
    expect((screen.getByRole("button", { name: "Skip" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows the download's progress while the speech model prepares, and a failed dictation start", async () => {
    vi.spyOn(api, "retryQuickNoteShortcut").mockResolvedValue(undefined);
    vi.spyOn(api, "toggleDictation").mockRejectedValue(new Error("The microphone is busy."));
    snapshot({ isDownloaded: false, isPreparing: true, downloadProgress: 0.456 });
    const user = userEvent.setup();
    render(OnboardingWindow);
    await user.click(screen.getByRole("button", { name: "Let's go" }));
    await user.click(screen.getByRole("button", { name: "Continue" }));
    await user.click(screen.getByRole("button", { name: "Turn on dictation" }));
    const meter = await screen.findByRole("meter", { name: "Preparing transcription" });
    expect(meter.getAttribute("aria-valuetext")).toBe("46 %");

    snapshot({ isDownloaded: true, isPreparing: false });
    await user.click(await screen.findByRole("button", { name: "Start dictation hands-free" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("⚠ The microphone is busy."));
  });
});
