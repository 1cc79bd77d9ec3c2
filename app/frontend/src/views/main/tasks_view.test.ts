import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, setToastSink } from "../../lib/commands";
import { navigationStore as nav, resetNavigation } from "../../lib/main/navigation.svelte";
import { previewCallLog, resetPreviewState } from "../../lib/preview/backend";
import { appStore } from "../../lib/stores/app.svelte";
import TasksView from "./TasksView.svelte";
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
  cleanup();
  appStore.reset();
  vi.restoreAllMocks();
});

const taskRows = () => screen.queryAllByRole("checkbox", { name: /^(Mark|Reopen) “/ }).map((box) => box.getAttribute("aria-label"));
const chip = (name: RegExp) => within(screen.getByRole("group", { name: "Show tasks" })).getByRole("button", { name });
const rowButton = (text: string) => screen.getByText(text).closest("button") as HTMLButtonElement;

async function view() {
  const user = userEvent.setup();
  render(TasksView);
  await waitFor(() => expect(taskRows().length).toBeGreaterThan(0));
  return user;
}

describe("the tasks page", () => {
  it("shows the user's open tasks first, with their source and project, and the other tabs by count", async () => {
    const user = await view();
    expect(screen.getByText("3 open for you")).toBeTruthy();
    // Newest meeting first.
    expect(taskRows()).toEqual([
      "Mark “Follow up with the customer about onboarding” done",
      "Mark “Send the relaunch timeline” done",
      "Mark “Send the offer with the team discount” done",
    ]);
    const row = rowButton("Send the relaunch timeline");
    expect(row.textContent).toContain("Northwind");
    await user.click(chip(/^Others/));
    // One meeting's tasks, by assignee.
    expect(taskRows()).toEqual(["Mark “Prepare the release notes” done", "Mark “Fix the two calendar sync bugs” done"]);
    expect(screen.getByText("Sam Lee")).toBeTruthy();
    await user.click(chip(/^Completed/));
    expect(taskRows()).toEqual(["Reopen “Look at the support workload”"]);
  });

  it("keeps a ticked task shown, struck through, until the pause ends, then moves it to Completed", async () => {
    const user = await view();
    await user.click(screen.getByRole("checkbox", { name: "Mark “Send the relaunch timeline” done" }));
    expect(calls("toggle_action_item")).toEqual([{ id: 200, done: true }]);
    expect((screen.getByRole("checkbox", { name: "Reopen “Send the relaunch timeline”" }) as HTMLInputElement).checked).toBe(true);
    await waitFor(() => expect(taskRows().length).toBe(2), { timeout: 2000 });
  });

  it("puts a task back and shows the failure when the tick fails", async () => {
    vi.spyOn(api, "toggleActionItem").mockRejectedValueOnce("The database is locked.");
    const user = await view();
    await user.click(screen.getByRole("checkbox", { name: "Mark “Send the relaunch timeline” done" }));
    await waitFor(() => expect(toasts).toEqual(["⚠ The database is locked."]));
    await waitFor(() =>
      expect((screen.getByRole("checkbox", { name: "Mark “Send the relaunch timeline” done" }) as HTMLInputElement).checked).toBe(false),
    );
    expect(taskRows().length).toBe(3);
  });

  it("adds an own task for the user from the Others tab and switches to Mine", async () => {
    const user = await view();
    await user.click(chip(/^Others/));
    await user.type(screen.getByRole("textbox", { name: "New task" }), "  Book the room  {Enter}");
    await waitFor(() => expect(calls("add_own_task")).toEqual([{ text: "Book the room", assignee: "Alex Morgan", projectId: null }]));
    await waitFor(() => expect(taskRows()).toContain("Mark “Book the room” done"));
    expect(chip(/^Mine/).getAttribute("aria-pressed")).toBe("true");
  });

  it("archives the selection in one command and assigns a project to all of it", async () => {
    const user = await view();
    await user.click(rowButton("Send the relaunch timeline"));
    await user.keyboard("{Control>}");
    await user.click(rowButton("Send the offer with the team discount"));
    await user.keyboard("{/Control}");
    const bar = screen.getByRole("toolbar", { name: "Edit selection" });
    expect(within(bar).getByText("2 selected")).toBeTruthy();
    await user.click(within(bar).getByRole("button", { name: "Assign project" }));
    await user.click(await screen.findByRole("menuitem", { name: "Contoso" }));
    await waitFor(() => expect(calls("set_tasks_project")).toEqual([{ ids: [200, 300], projectId: "project-2" }]));
    await user.click(within(bar).getByRole("button", { name: "Archive" }));
    await waitFor(() => expect(calls("set_tasks_archived")).toEqual([{ ids: [200, 300], archived: true }]));
    await waitFor(() => expect(taskRows()).toEqual(["Mark “Follow up with the customer about onboarding” done"]));
  });

  it("shows a failed batch assignee change and stops at the first failure", async () => {
    const update = vi.spyOn(api, "updateActionItem").mockRejectedValue("No such task");
    const user = await view();
    await user.click(rowButton("Follow up with the customer about onboarding"));
    await user.keyboard("{Shift>}");
    await user.click(rowButton("Send the offer with the team discount"));
    await user.keyboard("{/Shift}");
    await user.click(within(screen.getByRole("toolbar", { name: "Edit selection" })).getByRole("button", { name: "Assignee …" }));
    await user.click(await screen.findByRole("menuitem", { name: "Nobody" }));
    await waitFor(() => expect(toasts).toEqual(["⚠ No such task"]));
    expect(update.mock.calls).toEqual([[103, "Follow up with the customer about onboarding", null]]);
  });

  it("moves with j and k, selects with x and ticks with Space", async () => {
    const user = await view();
    rowButton("Follow up with the customer about onboarding").focus();
    await user.keyboard("j");
    expect(document.activeElement).toBe(rowButton("Send the relaunch timeline"));
    await user.keyboard("x");
    expect(screen.getByRole("toolbar", { name: "Edit selection" }).textContent).toContain("1 selected");
    await user.keyboard("k ");
    expect(calls("toggle_action_item")).toEqual([{ id: 103, done: true }]);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("toolbar", { name: "Edit selection" })).toBeNull();
    await waitFor(() => expect(taskRows().length).toBe(2), { timeout: 2000 });
  });

  it("scopes to a meeting on request, on the first tab holding its tasks, until the scope is cleared", async () => {
    nav.showTasksOfMeeting(4);
    const user = await view();
    expect(taskRows()).toEqual(["Reopen “Look at the support workload”"]);
    expect(chip(/^Completed/).getAttribute("aria-pressed")).toBe("true");
    const source = screen.getByRole("group", { name: "Source" });
    await user.click(within(source).getByRole("button", { name: /^Meeting: .* ×$/ }));
    expect(screen.queryByRole("group", { name: "Source" })).toBeNull();
    await waitFor(() => expect(taskRows()).toEqual(["Reopen “Look at the support workload”"]));
  });

  it("opens the transcript at the quote's first words from the detail panel", async () => {
    const items = (await api.allActionItems()) as Array<Record<string, unknown>>;
    vi.spyOn(api, "allActionItems").mockResolvedValue(
      items.map((item) => (item.id === 200 ? { ...item, sourceQuote: "“Let's send the relaunch timeline by Friday.”" } : item)),
    );
    const user = await view();
    await user.click(rowButton("Send the relaunch timeline"));
    const detail = screen.getByRole("complementary", { name: "Task" });
    expect(within(detail).getByText("Northwind")).toBeTruthy();
    await user.click(within(detail).getByRole("button", { name: "Show in transcript" }));
    expect([nav.requestedTranscriptQuery, nav.requestedDetailTab, nav.section, nav.selectedMeetingId]).toEqual([
      "Let's send the relaunch timeline",
      "transcript",
      "meetings",
      2,
    ]);
  });

  it("takes a request for a new task: its text goes into the focused field and a closed tab gives way to Mine", async () => {
    const user = await view();
    await user.click(chip(/^Completed/));
    nav.requestedNewTaskText = "Call the printer";
    nav.requestedNewTask = true;
    const field = (await screen.findByRole("textbox", { name: "New task" })) as HTMLInputElement;
    await waitFor(() => expect(document.activeElement).toBe(field));
    expect([field.value, nav.requestedNewTask, nav.requestedNewTaskText]).toEqual(["Call the printer", false, null]);
    expect(chip(/^Mine/).getAttribute("aria-pressed")).toBe("true");
  });

  it("keeps the typed task and shows the failure when adding fails", async () => {
    vi.spyOn(api, "addOwnTask").mockRejectedValueOnce("The database is read-only.");
    const user = await view();
    const field = screen.getByRole("textbox", { name: "New task" }) as HTMLInputElement;
    await user.type(field, "Book the room{Enter}");
    await waitFor(() => expect(toasts).toEqual(["⚠ The database is read-only."]));
    expect(field.value).toBe("Book the room");
    await waitFor(() => expect(document.activeElement).toBe(field));
  });
});
