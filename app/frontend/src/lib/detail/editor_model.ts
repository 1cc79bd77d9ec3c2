// The transcript editor's document model: speaker paragraphs, caret
// positions, the structural edits and the undo history.
export interface Paragraph {
  label: string;
  timeCode: string | null;
  text: string;
}

export interface Position {
  paragraph: number;
  offset: number;
}

export interface Selection {
  start: Position;
  end: Position;
}

export interface EditResult {
  paragraphs: Paragraph[];
  caret: Position;
}

const copy = (paragraphs: readonly Paragraph[]) => paragraphs.map((p) => ({ ...p }));

export function ordered(selection: Selection): Selection {
  const { start, end } = selection;
  const before = start.paragraph < end.paragraph || (start.paragraph === end.paragraph && start.offset <= end.offset);
  return before ? selection : { start: end, end: start };
}

export const isCollapsed = (s: Selection) => s.start.paragraph === s.end.paragraph && s.start.offset === s.end.offset;

// Removes the selected text; a selection across paragraphs merges them into
// the first, which keeps its speaker.
export function deleteSelection(paragraphs: readonly Paragraph[], selection: Selection): EditResult {
  const { start, end } = ordered(selection);
  const next = copy(paragraphs);
  const first = next[start.paragraph]!;
  const last = next[end.paragraph]!;
  first.text = first.text.slice(0, start.offset) + last.text.slice(end.offset);
  next.splice(start.paragraph + 1, end.paragraph - start.paragraph);
  return { paragraphs: next, caret: { ...start } };
}

export function splitParagraph(paragraphs: readonly Paragraph[], selection: Selection): EditResult {
  const { paragraphs: cleared, caret } = deleteSelection(paragraphs, selection);
  const current = cleared[caret.paragraph]!;
  const tail: Paragraph = { label: current.label, timeCode: null, text: current.text.slice(caret.offset) };
  current.text = current.text.slice(0, caret.offset);
  cleared.splice(caret.paragraph + 1, 0, tail);
  return { paragraphs: cleared, caret: { paragraph: caret.paragraph + 1, offset: 0 } };
}

export const flattenLines = (text: string) => text.replace(/\r\n|\r|\n|\u2028|\u2029/g, " ");

export function insertText(paragraphs: readonly Paragraph[], selection: Selection, text: string): EditResult {
  const { paragraphs: cleared, caret } = deleteSelection(paragraphs, selection);
  const plain = flattenLines(text);
  const current = cleared[caret.paragraph]!;
  current.text = current.text.slice(0, caret.offset) + plain + current.text.slice(caret.offset);
  return { paragraphs: cleared, caret: { paragraph: caret.paragraph, offset: caret.offset + plain.length } };
}

// Joins paragraph `index` into the one before it.
export function mergeWithPrevious(paragraphs: readonly Paragraph[], index: number): EditResult | null {
  if (index <= 0 || index >= paragraphs.length) return null;
  const next = copy(paragraphs);
  const kept = next[index - 1]!;
  const gone = next[index]!;
  const seamless = kept.text === "" || gone.text === "" || /\s$/.test(kept.text) || /^\s/.test(gone.text);
  const offset = kept.text.length + (seamless ? 0 : 1);
  kept.text = kept.text + (seamless ? "" : " ") + gone.text;
  next.splice(index, 1);
  return { paragraphs: next, caret: { paragraph: index - 1, offset: seamless ? kept.text.length - gone.text.length : offset } };
}

export function relabel(paragraphs: readonly Paragraph[], index: number, label: string): Paragraph[] {
  const next = copy(paragraphs);
  if (next[index]) next[index]!.label = label;
  return next;
}

// What a read-back paragraph keeps: line breaks and non-breaking spaces as blanks.
export const cleanText = (text: string) => text.replace(/\u00a0/g, " ").replace(/\r\n|\r|\n/g, " ");

export const normalised = (text: string) => text.replace(/\s+/g, " ").trim();

export interface Snapshot {
  paragraphs: Paragraph[];
  caret: Position | null;
}

export const historyLimit = 200;
const burstMs = 1000;

export class EditHistory {
  private undoList: Snapshot[] = [];
  private redoList: Snapshot[] = [];
  private lastTyping = -Infinity;
  private lastWasTyping = false;

  get canUndo(): boolean {
    return this.undoList.length > 0;
  }
  get canRedo(): boolean {
    return this.redoList.length > 0;
  }
  get depth(): number {
    return this.undoList.length;
  }

  // Called before a change; a burst of typing is one step. The state is
  // taken only when a step is kept.
  before(state: Snapshot | (() => Snapshot), typing: boolean, now: number): void {
    if (typing && this.lastWasTyping && now - this.lastTyping < burstMs) {
      this.lastTyping = now;
      return;
    }
    this.undoList.push(clone(typeof state === "function" ? state() : state));
    if (this.undoList.length > historyLimit) this.undoList.shift();
    this.redoList = [];
    this.lastWasTyping = typing;
    this.lastTyping = typing ? now : -Infinity;
  }

  undo(current: Snapshot): Snapshot | null {
    const last = this.undoList.pop();
    if (!last) return null;
    this.redoList.push(clone(current));
    this.lastWasTyping = false;
    return last;
  }

  redo(current: Snapshot): Snapshot | null {
    const last = this.redoList.pop();
    if (!last) return null;
    this.undoList.push(clone(current));
    this.lastWasTyping = false;
    return last;
  }
}

const clone = (state: Snapshot): Snapshot => ({ paragraphs: copy(state.paragraphs), caret: state.caret ? { ...state.caret } : null });
