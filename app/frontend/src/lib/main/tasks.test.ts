import { describe, expect, it } from "vitest";
import {
  assigneeNames,
  byTaskDate,
  listedProjects,
  projectIndex,
  projectOfTask,
  splitTasks,
  suggestedProject,
  transcriptQuery,
  type ActionItem,
} from "./tasks";

const now = new Date("2026-03-20T12:00:00").getTime();
const day = 86_400_000;
let next = 1;
const task = (change: Partial<ActionItem> = {}): ActionItem => ({
  id: next++, kind: "task", text: "Do it", assignee: "", done: false, archived: false, meetingId: null, projectId: null,
  createdAt: new Date(now - day).toISOString(), ...change,
});
const ids = (items: ActionItem[]) => items.map((item) => item.id);

describe("splitTasks", () => {
  it("sorts each task into one group, in the order of the rules, and skips decisions", () => {
    const archived = task({ archived: true, done: true });
    const done = task({ done: true, assignee: "Alex" });
    const nobody = task({ assignee: "  " });
    const mine = task({ assignee: " alex morgan " });
    const me = task({ assignee: "ME" });
    const accented = task({ assignee: "Ålex Morgan" });
    const decision = task({ kind: "decision" });
    const groups = splitTasks([archived, done, nobody, mine, me, accented, decision], new Map(), "Alex Morgan", 0, now);
    expect([ids(groups.archived), ids(groups.done), ids(groups.unassigned), ids(groups.mine)]).toEqual([
      [archived.id], [done.id], [nobody.id], [mine.id, me.id],
    ]);
    expect(groups.others.map((group) => [group.assignee, ids(group.items)])).toEqual([["Ålex Morgan", [accented.id]]]);
  });

  it("counts a task assigned to me as mine with no person marked as the user", () => {
    const groups = splitTasks([task({ assignee: "me" })], new Map(), null, 0, now);
    expect(groups.mine.length).toBe(1);
  });

  it("archives open tasks older than the archive weeks by their meeting's start; undated tasks never", () => {
    const old = task({ meetingId: 7, assignee: "Sam" });
    const recent = task({ meetingId: 8 });
    const undated = task({ meetingId: 99 });
    const starts = new Map([[7, now - 29 * day], [8, now - 27 * day]]);
    const groups = splitTasks([old, recent, undated], starts, null, 4, now);
    expect(ids(groups.archived)).toEqual([old.id]);
    expect(ids(groups.unassigned)).toEqual([recent.id, undated.id]);
    expect(splitTasks([old], starts, null, 0, now).others.length).toBe(1);
  });

  it("orders the other people by name, keeping the input order inside each", () => {
    const [b1, a, b2] = [task({ assignee: "robin" }), task({ assignee: "Alex" }), task({ assignee: "robin" })];
    const groups = splitTasks([b1, a, b2], new Map(), null, 0, now);
    expect(groups.others.map((group) => [group.assignee, ids(group.items)])).toEqual([["Alex", [a.id]], ["robin", [b1.id, b2.id]]]);
  });
});

it("sorts by task date, newest first, undated last", () => {
  const [undated, older, newer] = [task({ meetingId: 42 }), task({ createdAt: new Date(now - 3 * day).toISOString() }), task({ meetingId: 1 })];
  expect(ids(byTaskDate([undated, older, newer], new Map([[1, now]])))).toEqual([newer.id, older.id, undated.id]);
});

describe("projects of tasks", () => {
  const answer = {
    projects: [
      { id: "p1", name: "Website relaunch", orgId: "o1" },
      { id: "p2", name: "Support rollout", orgId: "o2" },
      { id: "p3", name: "Audit", orgId: "o2" },
      { id: "p4", name: "Loose", orgId: null },
      { id: "p5", name: "Old", orgId: "o1", isArchived: true },
    ],
    organizations: [{ id: "o1", name: "Northwind" }, { id: "o2", name: "Contoso" }],
  };
  const listed = listedProjects(answer);

  it("labels a client's only project by the client, several with the project name, and drops archived ones", () => {
    expect(listed.map((project) => project.label)).toEqual(["Northwind", "Contoso · Support rollout", "Contoso · Audit", "Loose"]);
  });

  it("takes a task's own project before its meeting's, and shows an unknown id as itself", () => {
    const tree = { firms: [{ id: "o9", name: "Fabrikam", projects: [{ id: "t1", name: "Tree", meetings: [{ id: 5 }] }] }] };
    const index = projectIndex(tree, listed);
    expect(projectOfTask(task({ meetingId: 5 }), index)).toEqual({ id: "t1", label: "Fabrikam" });
    expect(projectOfTask(task({ meetingId: 5, projectId: "p2" }), index)).toEqual({ id: "p2", label: "Contoso · Support rollout" });
    expect(projectOfTask(task({ projectId: "gone" }), index)).toEqual({ id: "gone", label: "gone" });
    expect(projectOfTask(task({ meetingId: 6 }), index)).toBeNull();
  });

  it.each([
    ["Send the website relaunch plan", "p1"],
    ["Send the Website-Relaunch plan to Northwind", "p1"],
    ["Call Contoso about the support rollout", "p2"],
    // Both name their client only: a tie.
    ["Email contoso", null],
    ["Check the audit and the support rollout", null],
    ["Send the website plan", null],
  ])("suggests for %j the project %j", (text, id) => {
    expect(suggestedProject(task({ text }), listed)?.id ?? null).toBe(id);
  });

  it("never suggests a project named with fewer than three letters, nor for done or placed tasks", () => {
    const short = listedProjects({ projects: [{ id: "x", name: "QA", orgId: null }], organizations: [] });
    expect(suggestedProject(task({ text: "Ask QA" }), short)).toBeNull();
    expect(suggestedProject(task({ text: "website relaunch", done: true }), listed)).toBeNull();
    expect(suggestedProject(task({ text: "website relaunch", projectId: "p4" }), listed)).toBeNull();
    expect(suggestedProject(task({ text: "Café Crème relaunch" }), listedProjects({ projects: [{ id: "c", name: "cafe creme" }] }))?.id).toBe("c");
  });
});

it.each([
  ["“We should ship the calendar fix before Friday.”", "We should ship the calendar"],
  ["  'Done…'  ", "Done"],
  ["« Bonjour » ...", "Bonjour"],
  ["„Bitte prüfen“.", "Bitte prüfen"],
])("searches the transcript for %j as %j", (quote, query) => {
  expect(transcriptQuery(quote)).toBe(query);
});

it("offers people and assignees other than the user, once each, sorted", () => {
  const people = [{ name: "Alex", isMe: true }, { name: "Sam" }, { name: "robin" }];
  expect(assigneeNames(people, [task({ assignee: " Sam " }), task({ assignee: "Alex" }), task({ assignee: "Kim" })], "Alex")).toEqual([
    "Kim", "robin", "Sam",
  ]);
});
