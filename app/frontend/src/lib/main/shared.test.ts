import { afterEach, describe, expect, it, vi } from "vitest";
import { translator } from "../i18n/translate.svelte";
import { dayStart } from "../ui/datetime";
import {
  dayIndex,
  failedMeetings,
  formatStorageSize,
  groupByDay,
  groupByDayIn,
  isAudioName,
  isPackageName,
  meetingsWithoutProject,
} from "./shared";

// Node.js reads TZ anew on every assignment.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const originalZone = env.TZ;
afterEach(() => {
  env.TZ = originalZone;
  vi.restoreAllMocks();
  translator.setLanguage("en");
});

function english() {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(["en-US"]);
  translator.setLanguage("en");
}

describe("storage sizes", () => {
  it.each([
    [0, "0 MB"],
    [-5, "0 MB"],
    [Number.NaN, "0 MB"],
    [Number.POSITIVE_INFINITY, "0 MB"],
    [1, "1 MB"],
    [2_600_000, "3 MB"],
    [999_999_999, "1,000 MB"],
    [1_000_000_000, "1 GB"],
    [1_500_000_000, "1.5 GB"],
    [1_560_000_000, "1.6 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    english();
    expect(formatStorageSize(bytes)).toBe(text);
  });

  it("writes the German decimal comma", () => {
    translator.setLanguage("de");
    expect(formatStorageSize(1_500_000_000)).toBe("1,5 GB");
  });
});

describe("grouping by day", () => {
  const now = new Date(2026, 11, 18, 15, 0);
  const at = (day: number, hour: number) => new Date(2026, 11, day, hour).toISOString();

  it("labels today and yesterday and writes other days out", () => {
    english();
    const items = [at(18, 9), at(18, 8), at(17, 23), at(17, 1), at(11, 12)];
    const groups = groupByDay(items, (item) => item, now);
    expect(groups.map((group) => [group.label, group.items.length])).toEqual([
      ["Today", 2],
      ["Yesterday", 2],
      ["Friday, December 11", 1],
    ]);
    expect(groups[1]!.start).toBe(new Date(2026, 11, 17).getTime());
  });

  it("starts a new group whenever the day changes, so an unsorted day shows twice", () => {
    english();
    const groups = groupByDay([at(18, 9), at(17, 9), at(18, 7)], (item) => item, now);
    expect(groups.map((group) => group.label)).toEqual(["Today", "Yesterday", "Today"]);
  });

  // Days of 23 and 25 hours, and midnight itself: every item lands in its
  // own local day, and each day is one group.
  type Day = [year: number, month: number, day: number];
  it.each<[string, Day, Day]>([
    ["Europe/Berlin", [2026, 2, 29], [2026, 9, 25]],
    ["America/New_York", [2026, 2, 8], [2026, 10, 1]],
    ["Australia/Sydney", [2026, 9, 4], [2026, 3, 5]],
  ])("keeps each local day whole across the clock changes in %s", (zone, spring, fall) => {
    env.TZ = zone;
    english();
    for (const [y, m, d] of [spring, fall]) {
      const newest = new Date(y, m, d + 2).getTime() - 1;
      const oldest = new Date(y, m, d - 2).getTime();
      const items: number[] = [];
      for (let time = newest; time >= oldest; time -= 10 * 60_000) items.push(time);
      items.push(oldest);
      const groups = groupByDay(items, (item) => item, new Date(y, m, d + 5));
      expect(groups.map((group) => group.start)).toEqual([1, 0, -1, -2].map((k) => new Date(y, m, d + k).getTime()));
      for (const group of groups) expect(group.items.every((item) => dayStart(item) === group.start)).toBe(true);
      expect(groups.reduce((sum, group) => sum + group.items.length, 0)).toBe(items.length);
    }
  });

  it("groups nothing for no items", () => {
    expect(groupByDay([], (item: string) => item, now)).toEqual([]);
  });
});

describe("day groups of a part of an indexed list", () => {
  const now = new Date(2026, 11, 18, 20, 0);
  // One item an hour back to two days ago, then yesterday and today once more out of order.
  const list = [
    ...Array.from({ length: 60 }, (_, index) => ({ id: index, time: new Date(2026, 11, 18, 19 - index).getTime() })),
    { id: 60, time: new Date(2026, 11, 17, 12).getTime() },
    { id: 61, time: new Date(2026, 11, 18, 6).getTime() },
  ];
  type Item = (typeof list)[number];
  const time = (item: Item) => item.time;

  it.each<[string, (item: Item, at: number) => boolean]>([
    ["the whole list", () => true],
    ["every third item", (_, at) => at % 3 === 0],
    ["one item", (item) => item.id === 30],
    ["none", () => false],
    // Without the day between them, today's out-of-order item joins today's group.
    ["today and the last item", (item) => item.id === 61 || item.time >= new Date(2026, 11, 18).getTime()],
  ])("groups %s as groupByDay does", (_, keep) => {
    english();
    const index = dayIndex(list, time, now);
    const part = list.filter(keep);
    expect(groupByDayIn(index, part)).toEqual(groupByDay(part, time, now));
  });

  it.each<[string, () => Item[]]>([
    ["an item the list lacks", () => [list[0]!, { id: 99, time: new Date(2026, 11, 11, 9).getTime() }]],
    ["the list's items out of its order", () => [list[40]!, list[0]!, list[41]!]],
  ])("groups a part holding %s afresh", (_, part) => {
    english();
    const index = dayIndex(list, time, now);
    expect(groupByDayIn(index, part())).toEqual(groupByDay(part(), time, now));
  });

  it("follows a time zone changed after the list was indexed", () => {
    env.TZ = "Europe/Berlin";
    english();
    const index = dayIndex(list, time, now);
    env.TZ = "America/New_York";
    const part = list.filter((_, at) => at % 2 === 0);
    const groups = groupByDayIn(index, part);
    expect(groups).toEqual(groupByDay(part, time, now));
    for (const group of groups) expect(group.items.every((item) => dayStart(item.time) === group.start)).toBe(true);
  });
});

describe("dropped file names", () => {
  it.each([
    ["Call.norv", true, false],
    ["CALL.NORV", true, false],
    ["talk.M4A", false, true],
    ["a.b.flac", false, true],
    ["aifc.txt", false, false],
    ["wav", false, false],
    ["notes.norv.zip", false, false],
  ])("%s: package %s, audio %s", (name, pack, audio) => {
    expect([isPackageName(name), isAudioName(name)]).toEqual([pack, audio]);
  });
});

describe("what the Today page counts as to do", () => {
  const now = new Date(2026, 11, 18, 15, 0).getTime();
  const sixDaysBack = new Date(2026, 11, 12, 0, 0).getTime();
  const meeting = (id: number, startedAt: number, changes: object = {}) => ({
    id,
    kind: "meeting",
    status: "ready",
    startedAt: new Date(startedAt).toISOString(),
    ...changes,
  });
  const projects = { firms: [{ projects: [{}] }] };

  it("takes the first five failed meetings", () => {
    const list = Array.from({ length: 7 }, (_, index) => meeting(index + 1, now, { status: index === 1 ? "ready" : "failed" }));
    expect(failedMeetings(list).map((entry) => entry.id)).toEqual([1, 3, 4, 5, 6]);
  });

  it.each([
    ["a ready meeting from the inbox at the week's edge", meeting(1, sixDaysBack), true],
    ["one a minute before the edge", meeting(1, sixDaysBack - 60_000), false],
    ["one not in the inbox", meeting(2, now), false],
    ["a note", meeting(1, now, { kind: "note" }), false],
    ["one still processing", meeting(1, now, { status: "processing" }), false],
  ])("%s: %s", (_, entry, counted) => {
    const tree = { ...projects, inbox: [{ id: 1 }] };
    expect(meetingsWithoutProject([entry], tree, now).length).toBe(counted ? 1 : 0);
  });

  it("counts none while no client has a project, and at most five", () => {
    const list = Array.from({ length: 7 }, (_, index) => meeting(index + 1, now));
    const inbox = list.map((entry) => ({ id: entry.id }));
    expect(meetingsWithoutProject(list, { inbox, firms: [{ projects: [] }] }, now)).toEqual([]);
    expect(meetingsWithoutProject(list, { ...projects, inbox }, now).map((entry) => entry.id)).toEqual([1, 2, 3, 4, 5]);
  });
});
