// The main window's lists and the task panel in chromium through the
// preview backend: what each shows, what each action sends, and that a
// failed command is shown.
import { beforeEach, describe, expect, inject, it } from "vitest";
import { pageForEachTest, seriousFindings } from "./page";

const page = pageForEachTest({ viewport: { width: 1200, height: 900 }, timeout: 8000 });

type Mock = { calls: Array<{ cmd: string; args: unknown }>; setting(p: object): void; fail(c: string, m: string | null): void };
const open = async (query = "/") => {
  await page.goto(new URL(query, inject("previewUrl")).href);
};
const calls = (command: string) =>
  page.evaluate((name) => (window as never as { __norvMock: Mock }).__norvMock.calls.filter((c) => c.cmd === name).map((c) => c.args), command);
const fail = (command: string, message: string) =>
  page.evaluate(([name, text]) => (window as never as { __norvMock: Mock }).__norvMock.fail(name, text), [command, message] as const);
const toast = () => page.locator(".bd-toasts");
const section = (name: RegExp) => page.getByRole("navigation", { name: "Areas" }).getByRole("button", { name });

describe("dictations", () => {
  beforeEach(async () => {
    await open();
    await page.evaluate(() => (window as never as { __norvMock: Mock }).__norvMock.setting({ keepDictationHistory: true }));
    await section(/^Dictations/).click();
    await page.getByRole("table", { name: "Dictations" }).waitFor();
  });

  it("lists the history, opens an entry and deletes it, selecting the next one", async () => {
    expect(await page.getByRole("checkbox", { name: /^Select “/ }).count()).toBe(3);
    await page.getByText("Erinnerung: das Angebot an Northwind bis Freitag schicken.").click();
    const detail = page.getByTestId("dictation-detail");
    await detail.getByRole("button", { name: "Delete" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete dictation" }).click();
    await detail.getByText("Neue Idee für den Newsletter notieren.").waitFor();
    expect(await calls("delete_dictation")).toEqual([{ id: "dictation-2" }]);
  });

  it("shows a failed batch delete", async () => {
    await fail("delete_dictation", "The history file is read-only.");
    await page.getByRole("checkbox", { name: /^Select “Bitte/ }).click();
    await page.getByRole("toolbar", { name: "Edit selection" }).getByRole("button", { name: "Delete" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete", exact: true }).click();
    await expect.poll(() => toast().textContent()).toContain("The history file is read-only.");
    expect(await page.getByRole("checkbox", { name: /^Select “/ }).count()).toBe(3);
  });
});

describe("tasks", () => {
  beforeEach(async () => {
    await open();
    await section(/^Tasks/).click();
    await page.getByRole("checkbox", { name: "Mark “Send the relaunch timeline” done" }).waitFor();
  });

  it("ticks a task, which moves to Completed after its pause", async () => {
    await page.getByRole("checkbox", { name: "Mark “Send the relaunch timeline” done" }).click();
    expect(await calls("toggle_action_item")).toEqual([{ id: 200, done: true }]);
    await page.getByRole("checkbox", { name: /“Send the relaunch timeline”/ }).waitFor({ state: "detached" });
    await page.getByRole("group", { name: "Show tasks" }).getByRole("button", { name: /^Completed/ }).click();
    await page.getByRole("checkbox", { name: "Reopen “Send the relaunch timeline”" }).waitFor();
  });

  it("archives every selected task in one command and shows when that fails", async () => {
    await page.getByRole("button", { name: /^Send the relaunch timeline/ }).click();
    await page.getByRole("button", { name: /^Send the offer with the team discount/ }).click({ modifiers: ["Control"] });
    const bar = page.getByRole("toolbar", { name: "Edit selection" });
    await fail("set_tasks_archived", "The store is locked.");
    await bar.getByRole("button", { name: "Archive" }).click();
    await expect.poll(() => toast().textContent()).toContain("The store is locked.");
    expect(await calls("set_tasks_archived")).toEqual([{ ids: [200, 300], archived: true }]);
    expect(await bar.textContent()).toContain("2 selected");
  });

  it("adds an own task with the project the filter names", async () => {
    await page.getByRole("button", { name: /^Filter/ }).click();
    await page.getByRole("button", { name: "Project" }).click();
    await page.getByRole("menuitemradio", { name: "Northwind" }).click();
    await page.getByRole("textbox", { name: "New task" }).fill("Check the staging site");
    await page.getByRole("textbox", { name: "New task" }).press("Enter");
    await page.getByRole("checkbox", { name: "Mark “Check the staging site” done" }).waitFor();
    expect(await calls("add_own_task")).toEqual([{ text: "Check the staging site", assignee: "Alex Morgan", projectId: "project-1" }]);
  });
});

describe("people", () => {
  it("opens a dossier, shows a failed rename, and goes back to the list", async () => {
    await open();
    await section(/^People/).click();
    await page.getByRole("button", { name: /^Sam Lee/ }).click();
    await page.getByRole("heading", { name: "Sam Lee" }).waitFor();
    await fail("rename_person", "That name is taken.");
    await page.getByRole("button", { name: "Rename", exact: true }).click();
    await page.getByRole("textbox", { name: "Name" }).fill("Sam");
    await page.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => toast().textContent()).toContain("That name is taken.");
    expect(await calls("rename_person")).toEqual([{ personId: 2, name: "Sam" }]);
    await page.getByTestId("person-dossier").getByRole("button", { name: "People", exact: true }).click();
    await page.getByRole("table", { name: "People" }).waitFor();
  });
});

describe("notes", () => {
  it("opens a note from the list, edits its text in place and goes back after deleting it", async () => {
    await open();
    await section(/^Notes/).click();
    await page.getByRole("button", { name: /^Call the printer about the flyer proofs/ }).click();
    const card = page.getByTestId("note-entry");
    const text = card.getByText("Call the printer about the flyer proofs before Friday.");
    await text.dblclick();
    const editor = page.getByRole("textbox", { name: "Edit note" });
    await editor.press("End");
    await editor.pressSequentially(" Ask for two quotes.");
    await editor.press("Enter");
    await card.getByText("Call the printer about the flyer proofs before Friday. Ask for two quotes.").waitFor();
    expect(await calls("update_segment_text")).toEqual([{ segmentId: 8000, text: "Call the printer about the flyer proofs before Friday. Ask for two quotes." }]);
    await card.getByRole("button", { name: "Delete" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete note" }).click();
    await page.getByText("No notes yet").waitFor();
    expect(await calls("delete_meeting")).toEqual([{ meetingId: 8 }]);
  });
});

describe("the task panel window", () => {
  it("shows the user's tasks, collapses to the strip and expands again", async () => {
    await open("/?window=taskpanel");
    const panel = page.getByRole("region", { name: "norv tasks" });
    await panel.getByRole("checkbox", { name: "Mark “Send the relaunch timeline” done" }).waitFor();
    expect(await panel.getByRole("checkbox").count()).toBe(3);
    await panel.getByRole("button", { name: "Collapse to the screen edge" }).click();
    const strip = page.getByRole("button", { name: "Expand norv tasks, 5 open" });
    await strip.waitFor();
    await strip.click();
    await panel.waitFor();
    expect(await calls("set_task_panel_collapsed")).toEqual([{ collapsed: true }, { collapsed: false }]);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("New task");
  });
});

describe("accessibility", () => {
  it.each([
    ["Tasks", "Mark “Send the relaunch timeline” done"],
    ["Dictations", null],
    ["People", null],
  ])("the %s page has no serious or critical axe findings", async (name, ready) => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await open();
    await page.evaluate(() => (window as never as { __norvMock: Mock }).__norvMock.setting({ keepDictationHistory: true }));
    await section(new RegExp("^" + name)).click();
    if (ready) await page.getByRole("checkbox", { name: ready }).waitFor();
    else await page.getByRole("table", { name }).waitFor();
    expect(await seriousFindings(page)).toEqual([]);
  });

  it("a dossier and the task panel have no serious or critical axe findings", async () => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await open();
    await section(/^People/).click();
    await page.getByRole("button", { name: /^Alex Morgan/ }).click();
    await page.getByRole("heading", { name: "Meetings" }).waitFor();
    expect(await seriousFindings(page)).toEqual([]);
    await open("/?window=taskpanel");
    await page.getByRole("checkbox", { name: "Mark “Send the relaunch timeline” done" }).waitFor();
    expect(await seriousFindings(page)).toEqual([]);
  });
});
