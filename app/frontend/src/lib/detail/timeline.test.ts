import { describe, expect, it } from "vitest";
import { compactRuns, defaultName, nextLabel, searchHits, speakerColors, wordTokens } from "./speakers";
import { blockText, blockTrack, buildTimeline, editorParagraphs, filterTimeline, marksByBlock, passageRanges, type Block } from "./timeline";
import type { Segment } from "./types";

const seg = (id: number, speakerLabel: string, startMs: number, endMs: number, text: string): Segment => ({
  id, meetingId: 1, speakerLabel, startMs, endMs, text, confidence: 1, words: null,
});

describe("speaker labels", () => {
  it.each([
    ["me", "Me"], ["others", "Others"], ["others_07", "Speaker 7"], ["Anna", "Anna"], ["others_x", "others_x"],
  ])("%s is called %s by default", (label, name) => expect(defaultName(label)).toBe(name));

  it("a new speaker gets the number after the highest", () => {
    expect(nextLabel(["me", "others"])).toBe("others_1");
    expect(nextLabel(["me", "others_2", "others_09"])).toBe("others_10");
  });

  it("colours follow the order of first speech and wrap after six", () => {
    const labels = ["b", "a", "b", "c", "d", "e", "f", "g"];
    const colors = speakerColors(labels.map((label, i) => seg(i, label, i, i, "x")));
    expect(colors.get("b")).toBe("#C2A05A");
    expect(colors.get("a")).toBe("#C28E6B");
    expect(colors.get("g")).toBe("#C2A05A");
  });
});

describe("word tokens and hits", () => {
  it("a segment starting with punctuation is glued to the word before it only within one block", () => {
    const tokens = wordTokens([seg(1, "me", 0, 1, "We ship"), seg(2, "me", 1, 2, ", then rest")]);
    expect(tokens.map((t) => [t.text, t.segmentId, t.index])).toEqual([["We", 1, 0], ["ship,", 1, 1], ["then", 2, 1], ["rest", 2, 2]]);
    const blocks = buildTimeline([seg(1, "me", 0, 1, "We ship"), seg(2, "others", 1, 2, ", then")], [], []) as Block[];
    expect(wordTokens(blocks[1]!.segments).map((t) => t.text)).toEqual([",", "then"]);
  });

  it("a hit marks every token it overlaps, across token borders", () => {
    const tokens = ["The", "Export", "feature", "ships"].map((text) => ({ text }));
    expect([...searchHits(tokens, " port feat ")]).toEqual([1, 2]);
    expect(compactRuns(tokens.map((t, index) => ({ ...t, segmentId: 1, index })), new Set([1, 2]))).toEqual([
      { text: "The", hit: false }, { text: "Export", hit: true }, { text: "feature", hit: true }, { text: "ships", hit: false },
    ]);
    expect(searchHits(tokens, "  ").size).toBe(0);
  });
});

describe("timeline", () => {
  const segments = [seg(1, "me", 0, 1000, "One"), seg(2, "me", 2000, 3000, "two"), seg(3, "others", 4000, 5000, "Three")];

  it("a screenshot in the middle of a turn splits it in the timeline but not in the editor", () => {
    const items = buildTimeline(segments, [{ id: 9, timestampMs: 1500, relativePath: "s.png" }], [
      { id: 4, kind: "text", timestampMs: 4000, externalId: "x", text: "Agenda" },
    ]);
    expect(items.map((i) => i.itemId)).toEqual(["block-1", "screenshot-9", "block-2", "block-3", "context-4-x"]);
    expect(editorParagraphs(segments)).toEqual([
      { label: "me", timeCode: "00:00", text: "One two" },
      { label: "others", timeCode: "00:04", text: "Three" },
    ]);
  });

  it("a search keeps matching segments and context items and drops screenshots", () => {
    const items = buildTimeline(segments, [{ id: 9, timestampMs: 1500, relativePath: "s.png" }], [
      { id: 4, kind: "link", timestampMs: 10, linkUrl: "https://two.example" },
    ]);
    expect(filterTimeline(items, "TWO").map((i) => i.itemId)).toEqual(["context-4-", "block-2"]);
  });

  it("marks go to the last block starting no later, or to the first", () => {
    const blocks = buildTimeline(segments, [], []) as Block[];
    const marks = marksByBlock(blocks, [
      { id: 2, kind: "task", text: "b", offsetMs: 4500 },
      { id: 1, kind: "task", text: "a", offsetMs: 4500 },
      { id: 3, kind: "decision", text: "c", offsetMs: -5 },
    ]);
    expect([...marks].map(([block, list]) => [block, list.map((m) => m.id)])).toEqual([["block-1", [3]], ["block-3", [1, 2]]]);
  });

  it("segments up to 600 ms apart play as one range", () => {
    const block = { speakerLabel: "me", segments: [seg(1, "me", 0, 1000, "a"), seg(2, "me", 1600, 2000, "b"), seg(3, "me", 2601, 3000, "c")] };
    expect(passageRanges(block, 0)).toEqual([{ start: 0, end: 2000 }, { start: 2601, end: 3000 }]);
  });

  it("the inter-track offset moves the other side's passages, clamped at zero", () => {
    const mine = { speakerLabel: "me", segments: [seg(1, "me", 0, 3000, "a")] };
    const theirs = { speakerLabel: "others", segments: [seg(1, "others", 0, 3000, "a")] };
    expect(passageRanges(mine, 1500)).toEqual([{ start: 0, end: 3000 }]);
    expect(passageRanges(theirs, 1500)).toEqual([{ start: 0, end: 1500 }]);
    expect(passageRanges(mine, -1000)).toEqual([{ start: 0, end: 2000 }]);
  });

  it("a block plays its own track, else the microphone or the usable other track", () => {
    const detail = { hasAudio: true, speakerTrackPaths: { Anna: "/a.wav" }, meTrackPath: "/me.wav", othersTrackPath: "/others.wav" };
    expect(blockTrack(detail, "Anna", true)).toBe("/a.wav");
    expect(blockTrack(detail, "me", false)).toBe("/me.wav");
    expect(blockTrack(detail, "others", true)).toBe("/others.wav");
    expect(blockTrack(detail, "others", false)).toBe("/me.wav");
    expect(blockTrack({ ...detail, hasAudio: false }, "me", true)).toBeNull();
  });

  it("copying a block glues punctuation to the text before it", () => {
    expect(blockText([seg(1, "me", 0, 1, " Hello "), seg(2, "me", 1, 2, "…and"), seg(3, "me", 2, 3, ""), seg(4, "me", 3, 4, "bye")])).toBe(
      "Hello…and bye",
    );
  });
});
