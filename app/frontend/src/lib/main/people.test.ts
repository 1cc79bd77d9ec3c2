import { describe, expect, it } from "vitest";
import { translator } from "../i18n/translate.svelte";
import { dictationSeconds, followingEntry, joinedTexts, matchingDictations } from "./dictations";
import { clockText, matchingPeople, relativeTime, voiceBars, voiceGain } from "./people";

const at = (text: string) => new Date(text).getTime();

describe("relative times", () => {
  translator.setLanguage("en");
  it.each([
    ["2026-03-20T11:59:30", "2026-03-20T12:00:00", "30 seconds ago"],
    ["2026-03-20T10:30:00", "2026-03-20T12:00:00", "1 hour ago"],
    ["2026-03-19T12:00:00", "2026-03-20T12:00:00", "yesterday"],
    ["2026-03-22T12:00:00", "2026-03-20T12:00:00", "in 2 days"],
    ["2026-12-01T10:00:00", "2026-12-30T10:00:00", "4 weeks ago"],
    ["2026-01-31T10:00:00", "2026-03-01T10:00:00", "last month"],
    ["2026-01-15T10:00:00", "2026-03-15T09:00:00", "last month"],
    ["2024-03-20T12:00:00", "2026-03-20T12:00:00", "2 years ago"],
  ])("tells %s seen at %s as %j", (time, now, text) => {
    expect(relativeTime(at(time), at(now))).toBe(text);
  });
});

describe("the voice sample", () => {
  it("plays a silent clip at gain 1 with every bar at the minimum", () => {
    const silent = new Float32Array(3000);
    expect(voiceGain(silent)).toBe(1);
    expect(new Set(voiceBars(silent))).toEqual(new Set([0.18]));
    expect(voiceBars(silent).length).toBe(30);
  });

  it("scales bars to the loudest chunk and the gain to the quietest limit", () => {
    const samples = new Float32Array(60).map((_, index) => (index < 30 ? 0.01 : 0.5) * (index % 2 ? 1 : -1));
    const bars = voiceBars(samples);
    expect(bars[0]).toBeCloseTo(0.18 + 0.82 * 0.02);
    expect(bars[29]).toBe(1);
    expect(voiceGain(samples)).toBeCloseTo(Math.min(0.12 / Math.sqrt((30 * 0.0001 + 30 * 0.25) / 60), 0.97 / 0.5));
    expect(voiceBars(new Float32Array([0.5, 0.5])).length).toBe(2);
    expect(voiceGain(new Float32Array(100).fill(0.001))).toBe(8);
  });

  it("writes times as minutes and two-digit seconds", () => {
    expect([clockText(3.2), clockText(65.6), clockText(0)]).toEqual(["0:03", "1:06", "0:00"]);
  });
});

it("finds people by a trimmed, case-blind part of the name", () => {
  const people = [{ id: 1, name: "Alex Morgan" }, { id: 2, name: "Sam Lee" }];
  expect(matchingPeople(people, "  MORG ").map((p) => p.id)).toEqual([1]);
  expect(matchingPeople(people, "   ").length).toBe(2);
});

describe("the dictation history", () => {
  const history = [
    { id: "a", text: "Bitte die Folien prüfen", durationSeconds: 0.6 },
    { id: "b", text: "Angebot an Northwind", durationSeconds: 14.5 },
    { id: "c", text: null, durationSeconds: null },
  ];
  it("matches every entry for a search of blanks and else a case-blind part of the text", () => {
    expect(matchingDictations(history, "   ").length).toBe(3);
    expect(matchingDictations(history, " NORTH").map((e) => e.id)).toEqual(["b"]);
  });
  it("rounds lengths from one second on, joins copies with an empty line and finds the following entry", () => {
    expect(history.map(dictationSeconds)).toEqual([null, 15, null]);
    expect(joinedTexts(history.slice(0, 2))).toBe("Bitte die Folien prüfen\n\nAngebot an Northwind");
    expect([followingEntry(history, "a")?.id, followingEntry(history, "c"), followingEntry(history, "x")]).toEqual(["b", null, null]);
  });
});
