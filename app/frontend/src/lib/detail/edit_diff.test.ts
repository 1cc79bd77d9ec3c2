import { describe, expect, it } from "vitest";
import { editDiff, editedSegments, isEmptyDiff } from "./edit_diff";
import type { Segment } from "./types";

const seg = (id: number, speakerLabel: string, startMs: number, endMs: number, text: string, extra: Partial<Segment> = {}): Segment => ({
  id, meetingId: 7, speakerLabel, startMs, endMs, text, confidence: 0.9, words: null, ...extra,
});

// Two turns of "me" (three segments) and one of "others" (two segments).
const transcript = [
  seg(1, "me", 0, 1000, "Hello there"),
  seg(2, "me", 1000, 2000, "this is the plan"),
  seg(3, "me", 2000, 3000, "for today."),
  seg(4, "others", 3000, 4000, "Sounds good"),
  seg(5, "others", 4000, 5000, "to me."),
];
const paragraphs = () => [
  { label: "me", text: "Hello there this is the plan for today." },
  { label: "others", text: "Sounds good to me." },
];
const dump = (list: Segment[]) => list.map((s) => `${s.id}:${s.speakerLabel}@${s.startMs}-${s.endMs} ${s.text}`);

describe("edit diff", () => {
  it("finds nothing when nothing changed, also with other whitespace", () => {
    const edited = paragraphs();
    edited[0]!.text = "  Hello   there this is the plan for today.  ";
    expect(isEmptyDiff(editDiff(transcript, edited, 7))).toBe(true);
  });

  it("an untouched paragraph with a segment that starts with punctuation is no change", () => {
    const glued = [seg(1, "me", 0, 1000, "We ship"), seg(2, "me", 1000, 2000, ", then rest"), seg(3, "others", 2000, 3000, "Fine")];
    expect(isEmptyDiff(editDiff(glued, [{ label: "me", text: "We ship, then rest" }, { label: "others", text: "Fine" }], 7))).toBe(true);
    const edited = editDiff(glued, [{ label: "me", text: "We ship, then rest now" }, { label: "others", text: "Fine" }], 7);
    expect(editedSegments(glued, edited).map((s) => s.text).join(" ")).toBe("We ship , then rest now Fine".replace(" ,", ","));
  });

  it("a changed speaker of one paragraph is relabels only", () => {
    const edited = paragraphs();
    edited[1]!.label = "others_2";
    const diff = editDiff(transcript, edited, 7);
    expect([...diff.relabels]).toEqual([[4, "others_2"], [5, "others_2"]]);
    expect(diff.deletions.size + diff.insertions.length).toBe(0);
  });

  it("joining two paragraphs of different speakers keeps every segment and relabels the second", () => {
    const diff = editDiff(transcript, [{ label: "me", text: "Hello there this is the plan for today. Sounds good to me." }], 7);
    expect([...diff.relabels]).toEqual([[4, "me"], [5, "me"]]);
    expect(diff.deletions.size).toBe(0);
    expect(diff.insertions).toEqual([]);
  });

  it("one changed word recreates only the segments between the unchanged ends", () => {
    const edited = paragraphs();
    edited[0]!.text = "Hello there this is the plan for tonight.";
    let diff = editDiff(transcript, edited, 7);
    expect([...diff.deletions]).toEqual([3]);
    expect(dump(diff.insertions)).toEqual(["0:me@2000-3000 for tonight."]);
    expect(diff.insertions[0]!.confidence).toBeNull();

    edited[0]!.text = "Hello there this is our plan for today.";
    diff = editDiff(transcript, edited, 7);
    expect([...diff.deletions]).toEqual([2]);
    expect(dump(diff.insertions)).toEqual(["0:me@1000-2000 this is our plan"]);
  });

  it("a deleted middle segment is a deletion without an insertion", () => {
    const edited = paragraphs();
    edited[0]!.text = "Hello there for today.";
    const diff = editDiff(transcript, edited, 7);
    expect([...diff.deletions]).toEqual([2]);
    expect(diff.insertions).toEqual([]);
  });

  it("a new paragraph between two turns is spread over the gap between them", () => {
    const gapped = [seg(1, "me", 0, 1000, "One"), seg(2, "others", 5000, 6000, "Two")];
    const diff = editDiff(gapped, [
      { label: "me", text: "One" },
      { label: "others_1", text: "aa" },
      { label: "others_1", text: "bbbbbb" },
      { label: "others", text: "Two" },
    ], 7);
    // Weights 2 and 6 over 4,000 ms.
    expect(dump(diff.insertions)).toEqual(["0:others_1@1000-2000 aa", "0:others_1@2000-5000 bbbbbb"]);
  });

  it("a paragraph before the first turn ends where the first turn starts", () => {
    const diff = editDiff([seg(1, "me", 10, 500, "Later")], [{ label: "me", text: "First" }, { label: "me", text: "Later" }], 7);
    expect(dump(diff.insertions)).toEqual(["0:me@9-10 First"]);
    const empty = editDiff([], [{ label: "others", text: "Only" }], 7);
    expect(dump(empty.insertions)).toEqual(["0:others@0-1 Only"]);
  });

  it("a paragraph break inside a segment cuts it at the word timings", () => {
    const words = [
      { startMs: 0, endMs: 300 }, { startMs: 350, endMs: 600 }, { startMs: 700, endMs: 1000 }, { startMs: 1100, endMs: 1500 },
    ];
    const original = [seg(1, "me", 0, 1500, "one two three four", { words, confidence: 0.7 })];
    const diff = editDiff(original, [{ label: "me", text: "one two" }, { label: "others", text: "three four" }], 7);
    expect([...diff.deletions]).toEqual([1]);
    expect(dump(diff.insertions)).toEqual(["0:me@0-650 one two", "0:others@650-1500 three four"]);
    expect(diff.insertions.map((s) => [s.confidence, s.words?.length])).toEqual([[0.7, 2], [0.7, 2]]);
  });

  it("without word timings the cut follows the characters (in code points)", () => {
    const original = [seg(1, "me", 0, 1000, "ab 😀😀 cdef")];
    const diff = editDiff(original, [{ label: "me", text: "ab 😀😀" }, { label: "me", text: "cdef" }], 7);
    // "ab 😀😀" is 5 of 10 code points.
    expect(dump(diff.insertions)).toEqual(["0:me@0-500 ab 😀😀", "0:me@500-1000 cdef"]);
    expect(diff.insertions.every((s) => s.words === null)).toBe(true);
  });

  it("changes over several turns replace those turns over their time", () => {
    const diff = editDiff(transcript, [{ label: "me", text: "Completely" }, { label: "others", text: "new words" }], 7);
    expect([...diff.deletions]).toEqual([1, 2, 3, 4, 5]);
    expect(diff.insertions.at(0)!.startMs).toBe(0);
    expect(diff.insertions.at(-1)!.endMs).toBe(5000);
  });

  it("an empty paragraph is dropped and a removed turn is deleted", () => {
    const diff = editDiff(transcript, [{ label: "me", text: "Hello there this is the plan for today." }, { label: "others", text: "   " }], 7);
    expect([...diff.deletions]).toEqual([4, 5]);
    expect(diff.insertions).toEqual([]);
  });

  it("the edited list keeps segments before inserted ones at the same time", () => {
    const edited = paragraphs();
    edited[0]!.text = "Hello there this is the plan for tonight.";
    edited.push({ label: "others_3", text: "Bye." });
    const list = editedSegments(transcript, editDiff(transcript, edited, 7));
    expect(dump(list)).toEqual([
      "1:me@0-1000 Hello there",
      "2:me@1000-2000 this is the plan",
      "0:me@2000-3000 for tonight.",
      "4:others@3000-4000 Sounds good",
      "5:others@4000-5000 to me.",
      "0:others_3@5000-5001 Bye.",
    ]);
  });

  it("20,000 segments with one edit are diffed quickly", () => {
    const many: Segment[] = [];
    for (let i = 0; i < 20_000; i++) many.push(seg(i + 1, i % 40 < 20 ? "me" : "others", i * 1000, i * 1000 + 900, `word${i} and more text here`));
    const runs: Array<{ label: string; text: string }> = [];
    for (const s of many) {
      const last = runs.at(-1);
      if (last && last.label === s.speakerLabel) last.text += " " + s.text;
      else runs.push({ label: s.speakerLabel, text: s.text });
    }
    runs[250]!.text = runs[250]!.text.replace("word5005 ", "Word5005 ");
    const started = performance.now();
    const diff = editDiff(many, runs, 7);
    const took = performance.now() - started;
    expect(diff.deletions.size).toBe(1);
    expect(took).toBeLessThan(1000);
  });
});
