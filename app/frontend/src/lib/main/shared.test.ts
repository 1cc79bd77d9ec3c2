import { afterEach, describe, expect, it, vi } from "vitest";
import { translator } from "../i18n/translate.svelte";
import { formatStorageSize, groupByDay, isAudioName, isPackageName } from "./shared";

afterEach(() => {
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

  it("groups nothing for no items", () => {
    expect(groupByDay([], (item: string) => item, now)).toEqual([]);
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
