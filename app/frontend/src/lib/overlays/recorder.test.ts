import { describe, expect, it } from "vitest";
import { carriesDroppable, consentReminderShown, droppedTexts, recapBlock, waveBarHeights, waveOpacity } from "./recorder";

describe("the live recap block", () => {
  const transcript = "A: one\n\nB: two\r\nA: three\n  \nB: four";
  it.each([
    ["a topic wins over a transcript", { content: { currentTopic: "Budget" }, liveTranscript: transcript, updatedSecondsAgo: 4 },
      { kind: "focus", topic: "Budget", bullets: [], questions: [], updatedSecondsAgo: 4 }],
    ["a lone open question is a focus", { content: { currentTopic: "", bullets: [], openQuestions: ["Who?"] } },
      { kind: "focus", topic: "", bullets: [], questions: ["Who?"], updatedSecondsAgo: null }],
    ["the last three lines that are not blank", { liveTranscript: transcript, currentSpeaker: "  Sam " },
      { kind: "live", speaker: "Sam", lines: ["B: two", "A: three", "B: four"] }],
    ["blank lines only fall back to the placeholder", { liveTranscript: " \n\n ", placeholder: "Listening…" },
      { kind: "placeholder", text: "Listening…" }],
    ["nothing at all", { liveTranscript: "", placeholder: "" }, { kind: "none" }],
  ])("%s", (_name, recap, expected) => {
    expect(recapBlock(recap)).toEqual(expected);
  });
});

describe("the consent reminder", () => {
  const start = "2026-03-02T10:00:00.000Z";
  const at = (seconds: number) => Date.parse(start) + seconds * 1000;
  it.each([
    [true, "recording", start, 19, true],
    [true, "recording", start, 20, false],
    [true, "recording", null, 0, false],
    [false, "recording", start, 1, false],
    [true, "stopping", start, 1, false],
  ])("on %s, state %s, started %s, %ss in: %s", (enabled, state, startedAt, seconds, shown) => {
    expect(consentReminderShown(enabled, state, startedAt, at(seconds))).toBe(shown);
  });
});

describe("texts from a drop on the bubble", () => {
  it.each([
    ["one call per web link, nothing for comments, files or empty lines",
      "https://a.example/x\r\n# comment\r\nfile:///home/u/doc.pdf\r\n\r\n  https://b.example/y  ", "ignored",
      ["https://a.example/x", "https://b.example/y"]],
    ["the plain text once without a URI list", "", "Budget is 40k", ["Budget is 40k"]],
    ["only whitespace sends nothing", "", "  \n\t", []],
    ["a list of files alone adds no text", "file:///tmp/a.png", "file:///tmp/a.png", []],
    ["a list of comments counts as none", "# only\n", "hello", ["hello"]],
  ])("%s", (_name, uriList, plain, expected) => {
    expect(droppedTexts(uriList, plain)).toEqual(expected);
  });

  it("counts only drags with text, links or files", () => {
    expect(carriesDroppable(["text/html"])).toBe(false);
    expect(carriesDroppable(["text/html", "text/uri-list"])).toBe(true);
    expect(carriesDroppable(["Files"])).toBe(true);
    expect(carriesDroppable(undefined)).toBe(false);
  });
});

describe("the level wave", () => {
  it("lies flat at 2 pixels in silence and moves with the phase at full level", () => {
    expect(waveBarHeights(0, 1.3)).toEqual(Array(10).fill(2));
    const early = waveBarHeights(1, 0);
    const later = waveBarHeights(1, 0.25);
    expect(early).not.toEqual(later);
    for (const height of [...early, ...later]) expect(height).toBeGreaterThanOrEqual(2 + 3.5 - 1e-9);
    for (const height of [...early, ...later]) expect(height).toBeLessThanOrEqual(12);
    // Bar 0 at phase 0: v = 0.5, so 2 + 10 × (0.35 + 0.325).
    expect(early[0]).toBeCloseTo(8.75);
  });

  it("clamps levels outside 0 to 1", () => {
    expect(waveBarHeights(3, 0.5)).toEqual(waveBarHeights(1, 0.5));
    expect(waveBarHeights(-1, 0.5)).toEqual(waveBarHeights(0, 0.5));
    expect([waveOpacity(0), waveOpacity(2)]).toEqual([0.55, 1]);
  });
});
