import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, setToastSink } from "../../lib/commands";
import { navigationStore as nav, resetNavigation } from "../../lib/main/navigation.svelte";
import { previewCallLog, resetPreviewState } from "../../lib/preview/backend";
import { appStore, type Snapshot } from "../../lib/stores/app.svelte";
import TodayView from "./TodayView.svelte";
import { calls, reduceMotion } from "../../lib/preview/testing";

beforeEach(async () => {
  reduceMotion();
  resetNavigation();
  // Yesterday afternoon, so that none of the demo's meetings lies ahead of the clock.
  const demoDay = new Date();
  demoDay.setDate(demoDay.getDate() - 1);
  demoDay.setHours(15, 0, 0, 0);
  resetPreviewState(demoDay);
  previewCallLog.splice(0);
  await appStore.start();
});
afterEach(() => {
  cleanup();
  appStore.reset();
  vi.restoreAllMocks();
});

const withSnapshot = (change: Partial<Snapshot>) => appStore.apply({ ...appStore.snapshot!, ...change });
const card = (title: string) => screen.getByRole("heading", { name: title }).closest("section") as HTMLElement;
const setting = (change: object) => withSnapshot({ settings: { ...appStore.settings, ...change } });

describe("the Today page", () => {
  it("lists what needs the user from the demo: the failed meeting and this week's meeting without a project", async () => {
    render(TodayView);
    const todo = card("To do");
    expect(within(todo).getByText("2")).toBeTruthy();
    expect(within(todo).getByText("⚠ Failed: “Partner sync”")).toBeTruthy();
    expect(within(todo).getByText("Transcription failed; source audio is safe.")).toBeTruthy();
    expect(within(todo).getByText("Meeting without project: “Client call”")).toBeTruthy();
  });

  it("retries a failed meeting and sends the fix to the transcription settings", async () => {
    const user = userEvent.setup();
    render(TodayView);
    const todo = card("To do");
    await user.click(within(todo).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(calls("retry_processing")).toEqual([{ meetingId: 7 }]));
    await user.click(within(todo).getByRole("button", { name: "Fix ›" }));
    expect(nav.settingsPage).toEqual({ pane: "transcription" });
  });

  it("opens a meeting without a project to assign it", async () => {
    const user = userEvent.setup();
    render(TodayView);
    const todo = card("To do");
    await user.click(within(todo).getByRole("button", { name: "Assign" }));
    expect([nav.section, nav.selectedMeetingId, nav.detailOpen]).toEqual(["meetings", 3, true]);
  });

  it("shows the meeting being processed on top, once, and opens it on click", async () => {
    const user = userEvent.setup();
    render(TodayView);
    const recent = card("Recently captured");
    const processing = within(recent).getByText("“Design Review” is being processed");
    expect(within(recent).getByText("Transcribing… · 40 % · runs on this device")).toBeTruthy();
    expect(within(recent).queryByText("Design Review")).toBeNull();
    // Six recent captures, less the one already on top.
    expect(within(recent).getAllByRole("button").length).toBe(1 + 5);
    await user.click(processing);
    expect([nav.section, nav.selectedMeetingId]).toEqual(["meetings", 6]);
  });

  it("opens a note from the recent list as a note", async () => {
    const user = userEvent.setup();
    render(TodayView);
    await user.click(within(card("Recently captured")).getByText("Call the printer about the flyer proofs"));
    expect([nav.section, nav.selectedNoteId]).toEqual(["notes", 8]);
  });

  it("offers a note when nothing was captured, naming the shortcut", async () => {
    withSnapshot({ meetings: [], processingMeetingId: null });
    setting({ quickNoteShortcut: "Ctrl+Alt+N", enableQuickNotes: true });
    const user = userEvent.setup();
    render(TodayView);
    expect(screen.getByText("Try a note: hold Ctrl Alt N, speak, release.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Try a note" }));
    await waitFor(() => expect(calls("toggle_quick_note")).toEqual([{}]));
  });

  it("warns when only the microphone records and says so on the record button", async () => {
    withSnapshot({ capabilities: { ...appStore.snapshot!.capabilities, systemAudio: false } });
    const user = userEvent.setup();
    render(TodayView);
    expect(screen.getByText("⚠ Only your microphone")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Record meeting · mic only" })).toBeTruthy();
    const notice = screen.getByText("⚠ Only your microphone").closest(".bd-notice") as HTMLElement;
    await user.click(within(notice).getByRole("button", { name: "Fix ›" }));
    expect(nav.settingsPage).toEqual({ pane: "recording", row: "system-audio" });
  });

  it("records from the header button", async () => {
    const user = userEvent.setup();
    render(TodayView);
    await user.click(screen.getByRole("button", { name: "Record meeting" }));
    await waitFor(() => expect(calls("toggle_recording")).toEqual([{}]));
  });

  it("counts one row for summaries waiting, opening the meeting unless the built-in backend is on", async () => {
    const meetings = (appStore.meetings as Array<Record<string, unknown>>).map((m) =>
      m.id === 4 || m.id === 5 ? { ...m, processingStage: "summarizing" } : m,
    );
    withSnapshot({ meetings });
    setting({ backend: "ollama" });
    const user = userEvent.setup();
    render(TodayView);
    const todo = card("To do");
    expect(within(todo).getByText("3")).toBeTruthy();
    expect(within(todo).getByText("2 summaries wait for the built-in model")).toBeTruthy();
    await user.click(within(todo).getByRole("button", { name: "Open" }));
    expect([nav.section, nav.selectedMeetingId]).toEqual(["meetings", 4]);
  });

  it("lists the user's open tasks, ticks one off at once and brings it back when the tick fails", async () => {
    const toasts: string[] = [];
    setToastSink((text) => toasts.push(text));
    vi.spyOn(api, "toggleActionItem").mockRejectedValueOnce("The database is locked.");
    const user = userEvent.setup();
    render(TodayView);
    const mine = card("My tasks");
    const box = await within(mine).findByRole("checkbox", { name: "Send the relaunch timeline" });
    expect(within(mine).getAllByRole("checkbox").length).toBe(3);
    expect(within(mine).getByText(/^3 open/)).toBeTruthy();
    await user.click(box);
    await waitFor(() => expect(toasts).toEqual(["⚠ The database is locked."]));
    expect(within(mine).getAllByRole("checkbox").length).toBe(3);
    await user.click(within(mine).getByRole("checkbox", { name: "Send the relaunch timeline" }));
    await waitFor(() => expect(within(mine).getAllByRole("checkbox").length).toBe(2));
    await user.click(within(mine).getByRole("button", { name: "All tasks ›" }));
    expect(nav.section).toBe("tasks");
  });

  it("counts a recent meeting's tasks", async () => {
    render(TodayView);
    const recent = card("Recently captured");
    await waitFor(() => expect(within(recent).getByText(/ · 3 tasks$/)).toBeTruthy());
  });

  it("offers to record an event that starts within ten minutes", async () => {
    const user = userEvent.setup();
    render(TodayView);
    const next = await screen.findByRole("heading", { name: "Up next" });
    const upNext = next.closest("section") as HTMLElement;
    expect(within(upNext).getByText(/Design review$/)).toBeTruthy();
    expect(within(upNext).getByText("Calendar · 4 participants · Zoom")).toBeTruthy();
    expect(within(upNext).getAllByRole("button", { name: "Record now" }).length).toBe(1);
    await user.click(within(upNext).getByRole("button", { name: "Record now" }));
    await waitFor(() => expect(calls("toggle_recording")).toEqual([{}]));
  });

  it("asks to connect a calendar when none is, until the card is hidden", async () => {
    vi.spyOn(api, "calendarConnected").mockResolvedValue(false);
    const save = vi.spyOn(api, "updateSettings").mockResolvedValue(undefined);
    const user = userEvent.setup();
    render(TodayView);
    expect(await screen.findByText("No calendar connected.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Hide this card" }));
    expect(save.mock.calls[0]?.[0]).toMatchObject({ calendarPromptDismissed: true });
    await waitFor(() => expect(screen.queryByText("No calendar connected.")).toBeNull());
  });

  it("shows no connect prompt when the calendar question fails", async () => {
    vi.spyOn(api, "calendarConnected").mockRejectedValue("no answer");
    vi.spyOn(api, "upcomingEvents").mockResolvedValue([]);
    render(TodayView);
    await waitFor(() => expect(api.calendarConnected).toHaveBeenCalled());
    expect(screen.queryByText("No calendar connected.")).toBeNull();
    expect(screen.queryByRole("heading", { name: "Up next" })).toBeNull();
  });

  it("welcomes a new user with the checklist, the next step's action in the primary style", async () => {
    withSnapshot({ meetings: [], processingMeetingId: null, model: { ...(appStore.snapshot as any).model, isDownloaded: false } } as never);
    setting({ transcriptionEngine: "parakeet", backend: "ollama" });
    localStorage.removeItem("norv.systemAudioTestPassed");
    const user = userEvent.setup();
    render(TodayView);
    const steps = await screen.findByTestId("setup-steps");
    await waitFor(() => expect(within(steps).getByText("Microphone ready: Built-in microphone")).toBeTruthy());
    expect(screen.getByText("Welcome. You can record right away — 2 short steps finish the setup.")).toBeTruthy();
    expect(within(steps).getByText("1 of 3")).toBeTruthy();
    expect(within(steps).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("1");
    // The record button steps aside for the checklist.
    expect(screen.getByRole("button", { name: "Record meeting" }).className).not.toContain("bg-accent");
    await user.click(within(steps).getByRole("button", { name: "Test" }));
    expect(within(steps).getByText("Testing — norv plays a short sound and listens…")).toBeTruthy();
    await waitFor(() => expect(within(steps).getByText("System audio tested")).toBeTruthy(), { timeout: 3000 });
    expect(localStorage.getItem("norv.systemAudioTestPassed")).toBe("1");
    await user.click(within(steps).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(calls("prepare_model")).toEqual([{}]));
  });

  it("adds the progress to the processing row of the program's own meeting", async () => {
    withSnapshot({ processingProgress: 0.42 } as never);
    render(TodayView);
    expect(within(card("Recently captured")).getByText("Transcribing… · 42 % · runs on this device")).toBeTruthy();
  });

  it("on Windows sends the microphone step to the system's settings and shows when that fails", async () => {
    const toasts: string[] = [];
    setToastSink((text) => toasts.push(text));
    withSnapshot({ meetings: [], processingMeetingId: null, capabilities: { ...appStore.snapshot!.capabilities, platform: "windows" } } as never);
    vi.spyOn(api, "listAudioInputs").mockResolvedValue([]);
    vi.spyOn(api, "openExternal").mockRejectedValueOnce("No handler");
    const user = userEvent.setup();
    render(TodayView);
    const steps = await screen.findByTestId("setup-steps");
    await user.click(await within(steps).findByRole("button", { name: "Open microphone settings" }));
    expect(api.openExternal).toHaveBeenCalledWith("ms-settings:privacy-microphone");
    await waitFor(() => expect(toasts).toEqual(["⚠ The microphone settings couldn't be opened. No handler"]));
  });
});
