import { describe, expect, it } from "vitest";
import {
  chipMatcher,
  countedItems,
  firmColor,
  lengthMinutes,
  projectsByMeeting,
  recentProjects,
  type MeetingItem,
  type ProjectTree,
} from "./meetings_list";

const item = (id: number, title = `M${id}`, status = "ready"): MeetingItem => ({ id, title, status, kind: "meeting", startedAt: "" });
const ref = (id: number, date: string) => ({ id, date });

const tree: ProjectTree = {
  inbox: [ref(9, "2026-01-09")],
  firms: [
    { id: "f1", name: "Northwind", color: "c2a05a", projects: [{ id: "p1", name: "Web", meetings: [ref(1, "2026-01-01")] }] },
    {
      id: "f2",
      name: "Contoso",
      color: "blue",
      projects: [
        { id: "p2", name: "Support", meetings: [ref(2, "2026-01-05"), ref(3, "2026-01-02")] },
        { id: "p3", name: "Audit", meetings: [ref(4, "2026-01-04")] },
        { id: "p4", name: "Idle", meetings: [] },
      ],
    },
    { id: "f3", name: "Fabrikam", color: " #00FF00 ", projects: [{ id: "p5", name: "Ops", meetings: [ref(5, "2026-01-03")] }] },
  ],
};

describe("firm colours", () => {
  it.each([
    ["c2a05a", "#c2a05a"],
    ["#C2A05A", "#C2A05A"],
    ["  #00ff00 ", "#00ff00"],
    ["#fff", "var(--bd-text-meta)"],
    ["blue", "var(--bd-text-meta)"],
    ["##c2a05a", "var(--bd-text-meta)"],
    [null, "var(--bd-text-meta)"],
  ])("%j becomes %s", (text, colour) => {
    expect(firmColor(text)).toBe(colour);
  });
});

describe("project labels", () => {
  it("names a firm's only project by the firm and others by firm and project", () => {
    const labels = projectsByMeeting(tree);
    expect([labels.get(1)?.label, labels.get(2)?.label, labels.get(4)?.label, labels.get(9)]).toEqual([
      "Northwind",
      "Contoso · Support",
      "Contoso · Audit",
      undefined,
    ]);
    expect([labels.get(1)?.color, labels.get(2)?.color, labels.get(5)?.color]).toEqual(["#c2a05a", "var(--bd-text-meta)", "#00FF00"]);
  });

  it("offers the three projects with the newest meetings among the items, newest first", () => {
    const items = [1, 2, 3, 4, 5].map((id) => item(id));
    expect(recentProjects(items, tree).map((project) => project.projectId)).toEqual(["p2", "p3", "p5"]);
    // Only the items' own meetings count: without meeting 2, Support's newest is meeting 3.
    expect(recentProjects([1, 3, 4].map((id) => item(id)), tree).map((project) => project.projectId)).toEqual(["p3", "p2", "p1"]);
  });
});

describe("filters", () => {
  const items = [item(1, "Weekly Sync"), item(2, "Budget", "failed"), item(9, "ÄRGER im Team"), item(4, "Audit prep")];

  it.each([
    [{ firmId: null, query: "" }, [1, 2, 9, 4]],
    [{ firmId: null, query: "SYNC" }, [1]],
    [{ firmId: null, query: "ärger" }, [9]],
    [{ firmId: "f2", query: "" }, [2, 4]],
    [{ firmId: "f2", query: "aud" }, [4]],
    [{ firmId: "nope", query: "" }, []],
  ])("client and search %j keep %j", (filter, ids) => {
    expect(countedItems(items, tree, filter).map((entry) => entry.id)).toEqual(ids);
  });

  it.each([
    ["all", [1, 2, 9, 4]],
    ["inbox", [9]],
    ["failed", [2]],
    ["p:p3", [4]],
    ["p:p-missing", []],
  ])("chip %s keeps %j", (chip, ids) => {
    const recent = recentProjects(items, tree);
    expect(items.filter(chipMatcher(chip, tree, recent)).map((entry) => entry.id)).toEqual(ids);
  });
});

describe("lengths", () => {
  it.each([
    [20, 1],
    [89, 1],
    [90, 2],
    [1920, 32],
    [0, null],
    [-3, null],
    [null, null],
    [undefined, null],
  ])("%j seconds show %j minutes", (seconds, minutes) => {
    expect(lengthMinutes(seconds)).toBe(minutes);
  });
});
