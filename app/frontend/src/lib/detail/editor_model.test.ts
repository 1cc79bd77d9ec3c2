import { describe, expect, it } from "vitest";
import { deleteSelection, EditHistory, type Snapshot, historyLimit, insertText, mergeWithPrevious, splitParagraph, type Paragraph } from "./editor_model";

const doc = (): Paragraph[] => [
  { label: "me", timeCode: "00:00", text: "Hello there" },
  { label: "others", timeCode: "00:05", text: "Fine thanks" },
];
const at = (paragraph: number, offset: number) => ({ paragraph, offset });
const caret = (paragraph: number, offset: number) => ({ start: at(paragraph, offset), end: at(paragraph, offset) });

describe("editor document edits", () => {
  it("Enter splits at the caret into a paragraph of the same speaker without a time", () => {
    const result = splitParagraph(doc(), caret(0, 5));
    expect(result.paragraphs.map((p) => [p.label, p.timeCode, p.text])).toEqual([
      ["me", "00:00", "Hello"], ["me", null, " there"], ["others", "00:05", "Fine thanks"],
    ]);
    expect(result.caret).toEqual(at(1, 0));
  });

  it("a paste replaces the selection across paragraphs with one line of plain text", () => {
    const result = insertText(doc(), { start: at(1, 4), end: at(0, 6) }, "big\r\nnew\nworld ");
    expect(result.paragraphs).toEqual([{ label: "me", timeCode: "00:00", text: "Hello big new world  thanks" }]);
    expect(result.caret).toEqual(at(0, 20));
  });

  it("deleting across paragraphs merges them into the first", () => {
    expect(deleteSelection(doc(), { start: at(0, 5), end: at(1, 4) }).paragraphs.map((p) => p.text)).toEqual(["Hello thanks"]);
  });

  it.each([
    ["Hello", "there", "Hello there", 6],
    ["Hello ", "there", "Hello there", 6],
    ["", "there", "there", 0],
    ["Hello", "", "Hello", 5],
  ])("merging %j and %j gives %j with the caret at the seam", (first, second, text, offset) => {
    const result = mergeWithPrevious([{ label: "me", timeCode: null, text: first }, { label: "others", timeCode: null, text: second }], 1)!;
    expect(result.paragraphs).toEqual([{ label: "me", timeCode: null, text }]);
    expect(result.caret).toEqual(at(0, offset));
  });
});

describe("edit history", () => {
  const state = (text: string): Snapshot => ({ paragraphs: [{ label: "me", timeCode: null, text }], caret: at(0, text.length) });

  it("a burst of typing is one step; a pause of a second or a structural edit starts another", () => {
    const history = new EditHistory();
    history.before(state(""), true, 0);
    history.before(state("a"), true, 600);
    history.before(state("ab"), true, 1500);
    history.before(state("abc"), true, 2600);
    history.before(state("abcd"), false, 2700);
    expect(history.depth).toBe(3);
    expect(history.undo(state("abcd!"))!.paragraphs[0]!.text).toBe("abcd");
    expect(history.undo(state("abcd"))!.paragraphs[0]!.text).toBe("abc");
    expect(history.undo(state("abc"))!.paragraphs[0]!.text).toBe("");
    expect(history.undo(state(""))).toBeNull();
    expect(history.redo(state(""))!.paragraphs[0]!.text).toBe("abc");
  });

  it("keeps the last 200 steps and loses none of them on undo and redo", () => {
    const history = new EditHistory();
    for (let i = 0; i < 250; i++) history.before(state(String(i)), false, i);
    expect(history.depth).toBe(historyLimit);
    let current = state("250");
    const seen: string[] = [];
    for (;;) {
      const back = history.undo(current);
      if (!back) break;
      seen.push(back.paragraphs[0]!.text);
      current = back;
    }
    expect(seen).toHaveLength(200);
    expect(seen[0]).toBe("249");
    expect(seen.at(-1)).toBe("50");
    for (let i = 0; i < 200; i++) current = history.redo(current)!;
    expect(current.paragraphs[0]!.text).toBe("250");
    expect(history.redo(current)).toBeNull();
  });

  it("a new change after undo drops the redo steps", () => {
    const history = new EditHistory();
    history.before(state("a"), false, 0);
    history.undo(state("ab"));
    history.before(state("a"), false, 10);
    expect(history.canRedo).toBe(false);
  });
});
