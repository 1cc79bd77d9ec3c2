import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetNavigation, type NavigationStore } from "../../lib/main/navigation.svelte";
import { previewCommands, resetPreviewState } from "../../lib/preview/backend";
import { settingsSaves } from "../../lib/settings/save.svelte";
import { appStore, type Snapshot } from "../../lib/stores/app.svelte";
import { companionStore } from "../../lib/stores/companion.svelte";
import { expireToast, feedback } from "../../lib/ui/feedback.svelte";
import { pushLayer } from "../../lib/ui/layers.svelte";
import SettingsSheet from "./SettingsSheet.svelte";
import { calls, reduceMotion } from "../../lib/preview/testing";

let nav: NavigationStore;
const originals = { ...previewCommands };

beforeEach(async () => {
  reduceMotion();
  Element.prototype.scrollIntoView ??= () => {};
  nav = resetNavigation();
  resetPreviewState(new Date());

  await appStore.start();
});
afterEach(async () => {
  // A save still on its way would change the next test's demo state.
  await waitFor(() => expect(settingsSaves.state).not.toBe("saving"));
  cleanup();
  appStore.reset();
  settingsSaves.reset();
  expireToast();
  Object.assign(previewCommands, originals);
  companionStore.on = null;
  vi.restoreAllMocks();
});

const withSnapshot = (change: Record<string, unknown>) => appStore.apply({ ...appStore.snapshot!, ...change } as Snapshot);
const sheet = () => screen.getByTestId("settings-sheet");

async function opened(pane?: string, row?: string) {
  nav.openSettings(pane, row);
  const view = render(SettingsSheet);
  await screen.findByRole("heading", { level: 2 });
  return view;
}

describe("the sheet", () => {
  it("opens the requested pane and points at the requested row", async () => {
    await opened("recording", "system-audio");
    expect(sheet().dataset.pane).toBe("recording");
    await waitFor(() => expect(document.querySelector("[data-highlighted]")?.getAttribute("data-settings-row")).toBe("system-audio"));
    expect(screen.getByRole("button", { name: "Audio recording" }).getAttribute("aria-current")).toBe("page");
    expect(nav.lastSettingsPane).toBe("recording");
  });

  it("points at a requested row of a pane built from the pane blocks too", async () => {
    await opened("retention", "keep-audio");
    await waitFor(() => expect(document.querySelector("[data-highlighted]")?.getAttribute("data-settings-row")).toBe("keep-audio"));
  });

  it("a link to the companion waits for its answer: off shows the first pane, on the companion pane", async () => {
    let answer: ((value: unknown) => void) | null = null;
    previewCommands.companion_status = () => new Promise((resolve) => (answer = resolve));
    await opened("companion");
    await waitFor(() => expect(answer).not.toBeNull());
    expect(sheet().dataset.pane).toBe("general");
    expect(nav.settingsPage).toEqual({ pane: "companion" });
    answer!({ enabled: false });
    await waitFor(() => expect(nav.settingsPage).toEqual({ pane: "general" }));
    expect(screen.queryByRole("button", { name: "Brund Remote" })).toBeNull();
    cleanup();
    previewCommands.companion_status = () => ({ enabled: true });
    await opened("companion");
    await waitFor(() => expect(sheet().dataset.pane).toBe("companion"));
    expect(screen.getByRole("button", { name: "Brund Remote" }).getAttribute("aria-current")).toBe("page");
  });

  it("an unknown pane opens the first pane, no pane the last one shown", async () => {
    await opened("nowhere");
    expect(sheet().dataset.pane).toBe("general");
    cleanup();
    nav.setSettingsPane("transcription");
    await opened();
    expect(sheet().dataset.pane).toBe("transcription");
  });
});

describe("searching", () => {
  it("lists matches with their pane, moves the cursor with the arrows and opens the row under it", async () => {
    const user = userEvent.setup();
    await opened("shortcuts");
    await user.type(screen.getByRole("searchbox", { name: "Search settings" }), "Mikrofon");
    const list = screen.getByRole("list", { name: "Matching settings" });
    const results = within(list).getAllByRole("button");
    expect(results.map((button) => button.textContent?.replace(/\s+/g, " ").trim())).toEqual([
      "Microphone Permissions",
      "Microphone Audio recording",
    ]);
    expect(screen.getByText("2 results")).toBeTruthy();
    const current = () => results.findIndex((button) => button.getAttribute("aria-current") === "true");
    expect(current()).toBe(0);
    await user.keyboard("{ArrowUp}");
    expect(current()).toBe(1);
    await user.keyboard("{ArrowDown}");
    expect(current()).toBe(0);
    await user.keyboard("{ArrowUp}{Enter}");
    await waitFor(() => expect(sheet().dataset.pane).toBe("recording"));
    await waitFor(() => expect(document.querySelector("[data-highlighted]")?.getAttribute("data-settings-row")).toBe("microphone-device"));
    expect((screen.getByRole("searchbox", { name: "Search settings" }) as HTMLInputElement).value).toBe("");
    expect(screen.getByRole("button", { name: "General" })).toBeTruthy();
  });

  it("says so when nothing matches", async () => {
    const user = userEvent.setup();
    await opened();
    await user.type(screen.getByRole("searchbox", { name: "Search settings" }), "oberflache");
    expect(screen.getByText("No setting found")).toBeTruthy();
    expect(screen.getByText("0 results")).toBeTruthy();
  });

  it("Escape clears a query first, then closes the sheet; an open layer keeps it", async () => {
    const user = userEvent.setup();
    await opened("general");
    const search = screen.getByRole("searchbox", { name: "Search settings" });
    await user.type(search, "dunkel");
    await user.keyboard("{Escape}");
    expect((search as HTMLInputElement).value).toBe("");
    expect(nav.settingsPage).not.toBeNull();
    const release = pushLayer({ kind: "dialog", element: () => null, escape: () => {} } as never);
    await user.keyboard("{Escape}");
    expect(nav.settingsPage).not.toBeNull();
    release();
    await user.keyboard("{Escape}");
    expect(nav.settingsPage).toBeNull();
    expect(nav.lastSettingsPane).toBe("general");
  });
});

describe("saving", () => {
  it("a failed save shows the toast and “Not saved”, brings the old value back, and another pane starts clean", async () => {
    const user = userEvent.setup();
    previewCommands.update_settings = () => {
      throw "disk full";
    };
    await opened("recording");
    const echo = screen.getByRole("switch", { name: "Remove speaker echo" });
    expect(echo.getAttribute("aria-checked")).toBe("true");
    await user.click(echo);
    await waitFor(() => expect(screen.getByText("Not saved")).toBeTruthy());
    expect(feedback.toast?.message).toBe("⚠ Settings couldn't be saved. disk full");
    await waitFor(() => expect(screen.getByRole("switch", { name: "Remove speaker echo" }).getAttribute("aria-checked")).toBe("true"));
    await user.click(screen.getByRole("button", { name: "Transcription" }));
    expect(screen.getByText("Saved automatically")).toBeTruthy();
  });
});

describe("the transcription pane", () => {
  it("asks before a cloud engine: cancel keeps the local one and saves nothing, confirm saves and asks for the key", async () => {
    const user = userEvent.setup();
    await opened("transcription");
    const radio = (name: RegExp) => screen.getAllByRole("radio").find((element) => name.test(element.textContent ?? ""))!;
    await user.click(radio(/OpenAI GPT Transcribe/));
    await waitFor(() => expect(feedback.current?.title).toBe("Switch to OpenAI?"));
    expect(radio(/OpenAI GPT Transcribe/).getAttribute("aria-checked")).toBe("true");
    feedback.current!.answer(false);
    await waitFor(() => expect(radio(/Parakeet/).getAttribute("aria-checked")).toBe("true"));
    expect(calls("update_settings")).toEqual([]);
    await user.click(radio(/Parakeet/));
    expect(calls("prepare_model")).toEqual([]);
    await user.click(radio(/OpenAI GPT Transcribe/));
    await waitFor(() => expect(feedback.current).not.toBeNull());
    feedback.current!.answer(true);
    await waitFor(() => expect(screen.getByText(/Add your OpenAI API key/)).toBeTruthy());
    expect(calls("update_settings").at(-1)).toMatchObject({ settings: { transcriptionEngine: "openAI" } });
    expect(calls("prepare_model")).toEqual([]);
    withSnapshot({ secrets: { openAI: true } });
    await waitFor(() => expect(screen.queryByText(/Add your OpenAI API key/)).toBeNull());
    expect(screen.getByLabelText("OpenAI API key").getAttribute("placeholder")).toBe("Saved");
  });

  it("adds typed terms once each and saves only when the list grew", async () => {
    const user = userEvent.setup();
    await opened("transcription");
    const field = screen.getByRole("textbox", { name: "New term" });
    await user.type(field, "Acme; Beta GmbH, acme, wesk{Enter}");
    await waitFor(() => expect(appStore.settings?.customVocabulary).toEqual(["Wesk", "Sorle", "Acme", "Beta GmbH"]));
    expect((field as HTMLInputElement).value).toBe("");
    await user.type(field, "SORLE{Enter}");
    expect(calls("update_settings")).toHaveLength(1);
    await user.click(screen.getByRole("button", { name: "Remove “Acme”" }));
    await waitFor(() => expect(appStore.settings?.customVocabulary).toEqual(["Wesk", "Sorle", "Beta GmbH"]));
    await waitFor(() => expect(settingsSaves.state).toBe("saved"));
  });

  it("suggests the demo's clients, projects and people, and takes or dismisses them", async () => {
    const user = userEvent.setup();
    await opened("transcription");
    expect(screen.getByText("6 suggestions from Wesk and people")).toBeTruthy();
    expect(screen.getByText("Northwind, Website relaunch, Contoso …")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Show" }));
    await user.click(screen.getByRole("button", { name: "Dismiss “Website relaunch”" }));
    await user.click(screen.getByRole("button", { name: "Add “Contoso”" }));
    await waitFor(() => expect(screen.getByText("4 suggestions from Wesk and people")).toBeTruthy());
    expect(appStore.settings?.dismissedVocabularySuggestions).toEqual(["Website relaunch"]);
    expect(appStore.settings?.customVocabulary).toEqual(["Wesk", "Sorle", "Contoso"]);
    // Both changes reached norv although the second left before the first was answered.
    await waitFor(() => expect(settingsSaves.state).toBe("saved"));
    expect(calls("update_settings").at(-1)).toMatchObject({
      settings: { dismissedVocabularySuggestions: ["Website relaunch"], customVocabulary: ["Wesk", "Sorle", "Contoso"] },
    });
  });

});
