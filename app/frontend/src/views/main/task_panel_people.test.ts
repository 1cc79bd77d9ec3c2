import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, setToastSink } from "../../lib/commands";
import { navigationStore as nav, resetNavigation } from "../../lib/main/navigation.svelte";
import { previewCallLog, resetPreviewState } from "../../lib/preview/backend";
import { appStore } from "../../lib/stores/app.svelte";
import { feedback } from "../../lib/ui/feedback.svelte";
import PeopleView from "./PeopleView.svelte";
import TaskPanel from "./TaskPanel.svelte";
import { calls, reduceMotion } from "../../lib/preview/testing";

let toasts: string[];
beforeEach(async () => {
  reduceMotion();
  toasts = [];
  setToastSink((text) => toasts.push(text));
  resetNavigation();
  resetPreviewState(new Date());
  previewCallLog.splice(0);
  await appStore.start();
});
afterEach(() => {
  feedback.current?.answer(false);
  cleanup();
  appStore.reset();
  vi.restoreAllMocks();
});

const taskRows = () => screen.queryAllByRole("checkbox", { name: /^(Mark|Reopen) “/ }).map((box) => box.getAttribute("aria-label"));

describe("the task panel", () => {
  async function panel() {
    const user = userEvent.setup();
    render(TaskPanel);
    await waitFor(() => expect(taskRows().length).toBe(3));
    return user;
  }

  it("ticks at once and puts the tick back silently when it fails", async () => {
    vi.spyOn(api, "toggleActionItem").mockRejectedValueOnce("locked");
    const user = await panel();
    const box = screen.getByRole("checkbox", { name: "Mark “Send the relaunch timeline” done" }) as HTMLInputElement;
    await user.click(box);
    await waitFor(() => expect(taskRows()).toContain("Mark “Send the relaunch timeline” done"));
    expect(toasts).toEqual([]);
    await user.click(screen.getByRole("checkbox", { name: "Mark “Send the relaunch timeline” done" }));
    await waitFor(() => expect(taskRows().length).toBe(2));
    await waitFor(() => expect(appStore.snapshot?.openTaskCount).toBe(4));
  });

  it("opens a task's meeting and the tasks page in the main window", async () => {
    const user = await panel();
    await user.click(screen.getByRole("button", { name: "Send the relaunch timeline" }));
    expect(screen.getByText("Added by you — no quote.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Open meeting ›" }));
    await user.click(screen.getByRole("button", { name: "Open in main window" }));
    await waitFor(() => expect(calls("open_main_window")).toEqual([{ meetingId: 2 }, { meetingId: null, view: "tasks" }]));
  });

  it("shows a failed add in its load line, and Escape clears the field before it collapses", async () => {
    vi.spyOn(api, "addOwnTask").mockRejectedValueOnce("The database is read-only.");
    const user = await panel();
    const field = screen.getByRole("textbox", { name: "New task" });
    await user.type(field, "Call Sam{Enter}");
    expect(await screen.findByText("The database is read-only.")).toBeTruthy();
    expect(toasts).toEqual([]);
    await waitFor(() => expect(document.activeElement).toBe(field));
    await user.keyboard("{Escape}");
    expect((field as HTMLInputElement).value).toBe("");
    expect(calls("set_task_panel_collapsed")).toEqual([]);
    await user.keyboard("{Escape}");
    const strip = await screen.findByRole("button", { name: "Expand norv tasks, 5 open" });
    expect(calls("set_task_panel_collapsed")).toEqual([{ collapsed: true }]);
    await user.click(strip);
    await waitFor(() => expect(calls("set_task_panel_collapsed")).toEqual([{ collapsed: true }, { collapsed: false }]));
    expect(await screen.findByRole("region", { name: "norv tasks" })).toBeTruthy();
  });
});

describe("the people page", () => {
  async function people() {
    const user = userEvent.setup();
    render(PeopleView);
    return user;
  }

  it("lists people with the user's pill and narrows by search", async () => {
    const user = await people();
    expect(screen.getByText("3 people across all meetings")).toBeTruthy();
    const table = screen.getByRole("table", { name: "People" });
    expect(within(table).getByText("That's me")).toBeTruthy();
    await user.type(screen.getByRole("searchbox", { name: "Search people" }), "zz");
    expect(screen.getByText("No person matches the search.")).toBeTruthy();
  });

  it("adds a trimmed name once however quickly it is sent, and never blanks", async () => {
    const user = await people();
    const field = screen.getByRole("textbox", { name: "Add a person…" });
    await user.type(field, "   ");
    expect((screen.getByRole("button", { name: "Add" }) as HTMLButtonElement).disabled).toBe(true);
    await user.type(field, " Kim Park {Enter}{Enter}");
    await waitFor(() => expect((field as HTMLInputElement).value).toBe(""));
    expect(calls("create_person")).toEqual([{ name: "Kim Park" }]);
  });

  it("unmarks the user from the row menu and shows a failure with its prefix", async () => {
    vi.spyOn(api, "setMe").mockRejectedValueOnce("No such person");
    const user = await people();
    await user.click(screen.getByRole("button", { name: "More for Alex Morgan" }));
    await user.click(await screen.findByRole("menuitem", { name: 'Remove "That\'s me"' }));
    await waitFor(() => expect(toasts).toEqual(["⚠ The person couldn't be marked as you. No such person"]));
    expect(api.setMe).toHaveBeenCalledWith(null);
  });

  it("opens a requested dossier, renames, unlinks a meeting and forgets the person", async () => {
    nav.requestedPersonId = 2;
    const user = await people();
    expect(await screen.findByRole("heading", { name: "Sam Lee" })).toBeTruthy();
    expect(nav.requestedPersonId).toBeNull();
    expect(screen.getByText(/ · \d+ meetings? · 86% match$/)).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Rename" }));
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Name" }));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("textbox", { name: "Name" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "Rename" }));
    await user.clear(screen.getByRole("textbox", { name: "Name" }));
    await user.type(screen.getByRole("textbox", { name: "Name" }), "Sam Lee{Enter}");
    expect(calls("rename_person")).toEqual([]);
    await user.click(screen.getByRole("button", { name: "Rename" }));
    await user.clear(screen.getByRole("textbox", { name: "Name" }));
    await user.type(screen.getByRole("textbox", { name: "Name" }), "Samuel Lee{Enter}");
    await waitFor(() => expect(calls("rename_person")).toEqual([{ personId: 2, name: "Samuel Lee" }]));

    await user.click(await screen.findByRole("button", { name: "More for Weekly product sync" }));
    await user.click(await screen.findByRole("menuitem", { name: "Not this person" }));
    await waitFor(() => expect(feedback.current?.title).toBe("Not Samuel Lee?"));
    feedback.current!.answer(true);
    await waitFor(() => expect(calls("unlink_speaker")).toEqual([{ meetingId: 1, label: "others_1", personId: 2 }]));
    await waitFor(() => expect(screen.queryByRole("button", { name: "More for Weekly product sync" })).toBeNull());

    await user.click(screen.getByRole("button", { name: "More for Samuel Lee" }));
    await user.click(await screen.findByRole("menuitem", { name: "Forget this person" }));
    await waitFor(() => expect(feedback.current?.title).toBe("Forget Samuel Lee?"));
    feedback.current!.answer(true);
    await waitFor(() => expect(calls("delete_person")).toEqual([{ personId: 2 }]));
    expect(await screen.findByText("2 people across all meetings")).toBeTruthy();
  });

  it("shows a failed add and a failed forget, staying on the dossier", async () => {
    vi.spyOn(api, "createPerson").mockRejectedValueOnce("That name is taken.");
    vi.spyOn(api, "deletePerson").mockRejectedValueOnce("The database is locked.");
    const user = await people();
    const field = screen.getByRole("textbox", { name: "Add a person…" });
    await user.type(field, "Sam Lee{Enter}");
    await waitFor(() => expect(toasts).toEqual(["⚠ That name is taken."]));
    expect((field as HTMLInputElement).value).toBe("Sam Lee");
    nav.requestedPersonId = 3;
    await screen.findByRole("heading", { name: "Robin Patel" });
    await user.click(await screen.findByRole("button", { name: "More for Robin Patel" }));
    await user.click(await screen.findByRole("menuitem", { name: "Forget this person" }));
    await waitFor(() => expect(feedback.current?.confirmLabel).toBe("Forget"));
    feedback.current!.answer(true);
    await waitFor(() => expect(toasts).toEqual(["⚠ That name is taken.", "⚠ The database is locked."]));
    expect(screen.getByRole("heading", { name: "Robin Patel" })).toBeTruthy();
  });

  it("shows a dossier that fails to load with a retry, and a deleted person as not found", async () => {
    vi.spyOn(api, "loadDossier").mockRejectedValueOnce("The database is busy.");
    nav.requestedPersonId = 3;
    const user = await people();
    expect(await screen.findByText("The database is busy.")).toBeTruthy();
    (api.loadDossier as unknown as { mockResolvedValueOnce(v: unknown): void }).mockResolvedValueOnce(null);
    await user.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByText("Person not found")).toBeTruthy();
  });
});
