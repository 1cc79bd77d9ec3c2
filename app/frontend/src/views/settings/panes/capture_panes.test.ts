import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { navigationStore, resetNavigation } from "../../../lib/main/navigation.svelte";
import { feedParts, feedState, normalizeFeedAddress } from "../../../lib/settings/panes_capture";
import { appStore } from "../../../lib/stores/app.svelte";
import CalendarPane from "./CalendarPane.svelte";
import NotesDictationPane from "./NotesDictationPane.svelte";
import SuitePane from "./SuitePane.svelte";
import { answer, calls, fakeSave, imitate, pendingQuestion, settingsOf, startPreview, stopPreview, withSnapshot } from "./test_support";

beforeEach(async () => {
  resetNavigation();
  await startPreview();
});
afterEach(() => {
  cleanup();
  stopPreview();
});

const row = (id: string) => document.querySelector(`[data-settings-row="${id}"]`) as HTMLElement;
const withDictation = (change: Record<string, unknown>) =>
  withSnapshot({ dictation: { ...(appStore.snapshot?.dictation as object), ...change } });

function renderNotes(change: Record<string, unknown> = {}) {
  const fake = fakeSave();
  render(NotesDictationPane, { props: { settings: settingsOf({ enableDictation: true, enableQuickNotes: true, ...change }), save: fake.save } });
  return fake;
}

describe("the Notes & dictation pane", () => {
  it("describes a tidied dictation with where the text goes", () => {
    renderNotes({ backend: "codexCLI", dictationCleanup: "light" });
    expect(within(row("cleanup")).getByText(
      "The dictation is polished by your summary model after you let go and inserted once. The dictated text goes to OpenAI. If the model takes too long, the raw transcript is inserted instead.",
    )).toBeTruthy();
  });

  it("shows the own instruction only for the custom clean-up and keeps it when switching away", async () => {
    const user = userEvent.setup();
    const fake = renderNotes({ dictationCleanup: "custom", dictationCustomInstruction: "Write in English" });
    const field = within(row("cleanup-instruction")).getByRole("textbox") as HTMLInputElement;
    expect(field.value).toBe("Write in English");
    await user.clear(field);
    await user.type(field, "  Use du  {Enter}");
    expect(fake.patches).toEqual([{ dictationCustomInstruction: "Use du" }]);
    await user.click(within(row("cleanup")).getByRole("button"));
    await user.click(await screen.findByRole("menuitemradio", { name: "Light — punctuation and filler words" }));
    expect(fake.patches.at(-1)).toEqual({ dictationCleanup: "light" });
  });

  it("keeps the history switch still while a dictation runs", () => {
    withDictation({ active: true });
    renderNotes();
    expect((screen.getByRole("switch", { name: "Keep dictations in the history" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [{ method: "wtype", ready: true, message: null }, "✓ Text is typed with wtype.", true],
    [{ method: "remoteDesktopPortal", ready: true, message: null }, /^✓ Text is typed through the system's remote-input/, false],
    [{ method: null, ready: false, message: "No portal" }, /^⚠ norv can't type into other apps in this session\. .*Ctrl\+V\.$/, true],
  ])("shows typing %o as %s", async (injection, text, retry) => {
    const user = userEvent.setup();
    withDictation({ injection });
    renderNotes();
    expect(within(row("typing")).getByText(text)).toBeTruthy();
    const button = within(row("typing")).queryByRole("button", { name: "Try again" });
    expect(button !== null).toBe(retry);
    if (button) {
      await user.click(button);
      await waitFor(() => expect(calls("retry_dictation_injection")).toHaveLength(1));
    }
  });

  it("hides the typing section while dictation is off, and sends the shortcut change to the shortcuts pane", async () => {
    const user = userEvent.setup();
    renderNotes({ enableDictation: false });
    expect(screen.queryByText("Typing into other apps")).toBeNull();
    const shortcut = screen.getAllByText("Shortcut")[1]!.closest(".bd-settings-row") as HTMLElement;
    await user.click(within(shortcut).getByRole("button", { name: "Change ›" }));
    expect(navigationStore.settingsPage).toEqual({ pane: "shortcuts", row: "dictation-shortcut" });
  });

  it("copies the last dictation and shows a failed copy", async () => {
    const user = userEvent.setup();
    imitate("copy_last_dictation", () => {
      throw "Nothing to copy";
    });
    renderNotes();
    await user.click(screen.getByRole("button", { name: "Copy last dictation" }));
    await screen.findByText("⚠ Nothing to copy");
  });

  it("shows a failed save", async () => {
    const user = userEvent.setup();
    const fake = renderNotes();
    fake.state.fail = true;
    await user.click(screen.getByRole("switch", { name: "Quick notes with a shortcut" }));
    await screen.findByText("Not saved");
    expect(fake.patches).toEqual([{ enableQuickNotes: false }]);
  });
});

describe("calendar feeds", () => {
  it.each([
    ["webcal://Cal.Example.com/x.ics", "https://cal.example.com/x.ics"],
    ["  https://cal.example.com/a b  ", "https://cal.example.com/a%20b"],
    ["ftp://cal.example.com/x.ics", null],
    ["cal.example.com/x.ics", null],
  ])("%s is stored as %s", (text, stored) => {
    expect(normalizeFeedAddress(text)).toBe(stored);
  });

  it("shortens long paths and gives the age of a feed", () => {
    expect(feedParts("https://calendar.google.com/calendar/ical/abc/basic.ics")).toEqual({
      host: "calendar.google.com",
      path: "/calenda…asic.ics",
    });
    const now = Date.parse("2026-12-29T12:00:00Z");
    const ago = (minutes: number) => new Date(now - minutes * 60_000).toISOString();
    expect(feedState({ url: "u", lastUpdatedAt: ago(90) }, now)).toBe("updated 2 hr. ago");
    expect(feedState({ url: "u", lastUpdatedAt: ago(2880), lastFailed: true }, now)).toBe("⚠ updated 2 days ago · last attempt failed");
    expect(feedState({ url: "u", lastUpdatedAt: null, lastFailed: true }, now)).toBe("⚠ Could not be loaded");
  });

  it("adds a webcal feed as https, ignores it the second time, and refuses other schemes", async () => {
    const user = userEvent.setup();
    const fake = fakeSave();
    const view = render(CalendarPane, { props: { settings: settingsOf({ calendarICSURLs: [] }), save: fake.save } });
    const field = screen.getByRole("textbox", { name: "Add feed" }) as HTMLInputElement;
    const addButton = screen.getByRole("button", { name: "Add feed" });
    await user.type(field, "webcal://cal.example.com/team.ics");
    await user.click(addButton);
    expect(fake.patches).toEqual([{ calendarICSURLs: ["https://cal.example.com/team.ics"] }]);
    expect(field.value).toBe("");
    await view.rerender({ settings: settingsOf({ calendarICSURLs: ["https://cal.example.com/team.ics"] }), save: fake.save });
    await user.type(field, "WEBCAL://cal.example.com/team.ics");
    await user.click(addButton);
    expect(fake.patches).toHaveLength(1);
    expect(field.value).toBe("");
    await user.type(field, "mailto:me@example.com");
    await user.click(addButton);
    expect(screen.getByText("Enter the full feed address (https:// or webcal://).")).toBeTruthy();
    expect(field.value).toBe("mailto:me@example.com");
  });

  it("removes a feed after asking and says when a refresh missed one", async () => {
    const user = userEvent.setup();
    imitate("refresh_calendar_feeds", () => 1);
    const fake = fakeSave();
    const feeds = ["https://a.example.com/1.ics", "https://b.example.com/2.ics"];
    render(CalendarPane, { props: { settings: settingsOf({ calendarICSURLs: feeds }), save: fake.save } });
    await user.click(screen.getByRole("button", { name: "Refresh now" }));
    await screen.findByText("Not every feed could be loaded — norv keeps using the last copy.");
    await user.click(within(row("calendar-feeds")).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(pendingQuestion()?.title).toBe("Remove this calendar feed?"));
    answer(true);
    await waitFor(() => expect(fake.patches).toEqual([{ calendarICSURLs: ["https://b.example.com/2.ics"] }]));
  });
});

describe("the Wesk & sorle pane", () => {
  it("provides missing recaps and counts again", async () => {
    const user = userEvent.setup();
    let missing = 3;
    imitate("suite_status", () => ({ weskInstalled: true, sorleInstalled: true, missingRecaps: missing }));
    imitate("backfill_recaps", () => {
      const provided = missing;
      missing = 0;
      return provided;
    });
    render(SuitePane, { props: { settings: settingsOf({ exportRecapsToSorle: true }), save: fakeSave().save } });
    await screen.findByText("✓ Wesk found");
    await screen.findByText("3 summaries are missing in sorle");
    await user.click(screen.getByRole("button", { name: "Provide now" }));
    await screen.findByText("3 summaries provided.");
    await waitFor(() => expect(screen.queryByRole("button", { name: "Provide now" })).toBeNull());
  });

  it("reads a missing shared folder as nothing missing, and keeps Provide now still while the export is off", async () => {
    imitate("suite_status", () => {
      throw "no folder";
    });
    const view = render(SuitePane, { props: { settings: settingsOf({ exportRecapsToSorle: false }), save: fakeSave().save } });
    await screen.findByText("The shared brund folder is not available");
    expect(screen.getByText("Every finished meeting is available in sorle.")).toBeTruthy();
    view.unmount();
    imitate("suite_status", () => ({ weskInstalled: false, sorleInstalled: true, missingRecaps: 1 }));
    render(SuitePane, { props: { settings: settingsOf({ exportRecapsToSorle: false }), save: fakeSave().save } });
    await screen.findByText("Wesk not found on this computer");
    expect((screen.getByRole("button", { name: "Provide now" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
