// Maps the editor's paragraphs back onto transcript segments, so that the
// segments the user did not touch keep their times, confidences and word
// timings.
import { splitTokens } from "./speakers";
import type { Segment, Word } from "./types";

export interface EditedParagraph {
  label: string;
  text: string;
}

export interface EditDiff {
  relabels: Map<number, string>;
  deletions: Set<number>;
  insertions: Segment[];
}

interface Run {
  label: string;
  segments: Segment[];
  // The run's words joined by single blanks: equal keys mean equal tokens.
  key: string;
  start: number;
  end: number;
  parts?: string[][];
  all?: string[];
  // The key as the editor shows the run: a segment that starts with
  // punctuation glued to the word before it (set only when one does).
  glued?: string;
}

interface Paragraph {
  label: string;
  key: string;
  all?: string[];
}

const isSpace = (code: number) =>
  code === 32 || (code >= 9 && code <= 13) || code === 160 || code === 5760 || (code >= 8192 && code <= 8202) ||
  code === 8232 || code === 8233 || code === 8239 || code === 8287 || code === 12288 || code === 65279;

// Whitespace runs as single blanks, trimmed; most texts already are, and
// are returned as they are without a regular expression over them.
function squeeze(text: string): string {
  let previousSpace = true;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (!isSpace(code)) {
      previousSpace = false;
      continue;
    }
    if (code !== 32 || previousSpace) return text.trim().replace(/\s+/g, " ");
    previousSpace = true;
  }
  return previousSpace && text !== "" ? text.trim().replace(/\s+/g, " ") : text;
}

function segmentTokensOf(run: Run): string[][] {
  run.parts ??= run.segments.map((segment) => splitTokens(segment.text));
  return run.parts;
}
function tokensOf(item: Run | Paragraph): string[] {
  if (!item.all) item.all = "segments" in item ? segmentTokensOf(item).flat() : item.key === "" ? [] : item.key.split(" ");
  return item.all;
}

const codePoints = (text: string) => {
  let count = 0;
  for (const _ of text) count++;
  return count;
};
const joinedLength = (tokens: readonly string[]) => codePoints(tokens.join(" "));

function sameTokens(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

const gluedStart = /^[.,!?;:…]/;

function gluedKey(run: Run): string {
  const tokens: string[] = [];
  for (const own of segmentTokensOf(run)) {
    own.forEach((token, index) => {
      if (index === 0 && tokens.length > 0 && gluedStart.test(token)) tokens[tokens.length - 1] += token;
      else tokens.push(token);
    });
  }
  return tokens.join(" ");
}

function runsOf(segments: readonly Segment[]): Run[] {
  const runs: Run[] = [];
  let pieces: string[] = [];
  const close = () => {
    const last = runs.at(-1);
    if (last) last.key = pieces.join(" ");
    pieces = [];
  };
  for (const segment of segments) {
    const text = squeeze(segment.text);
    const last = runs.at(-1);
    if (last && last.label === segment.speakerLabel) {
      last.segments.push(segment);
      last.end = segment.endMs;
    } else {
      close();
      runs.push({ label: segment.speakerLabel, segments: [segment], key: "", start: segment.startMs, end: segment.endMs });
    }
    if (text !== "") {
      const current = runs.at(-1)!;
      if (pieces.length > 0 && gluedStart.test(text)) current.glued = "";
      pieces.push(text);
    }
  }
  close();
  for (const run of runs) if (run.glued !== undefined) run.glued = gluedKey(run);
  return runs;
}

// A middle this large is treated as one changed stretch instead of aligned.
const tableLimit = 16_000_000;

// Pairs of (run index, paragraph index) in the longest common subsequence.
function alignment(runs: readonly Run[], paragraphs: readonly Paragraph[]): Array<[number, number]> {
  // An untouched paragraph reads as the editor showed it, punctuation glued.
  const matches = (i: number, j: number) => {
    const run = runs[i]!;
    const paragraph = paragraphs[j]!;
    return run.label === paragraph.label && (run.key === paragraph.key || run.glued === paragraph.key);
  };
  const pairs: Array<[number, number]> = [];
  let head = 0;
  while (head < runs.length && head < paragraphs.length && matches(head, head)) pairs.push([head, head++]);
  let tail = 0;
  while (tail < runs.length - head && tail < paragraphs.length - head && matches(runs.length - 1 - tail, paragraphs.length - 1 - tail)) tail++;
  const n = runs.length - head - tail;
  const m = paragraphs.length - head - tail;
  if (n > 0 && m > 0 && (n + 1) * (m + 1) <= tableLimit) {
    const width = m + 1;
    const table = new Int32Array((n + 1) * width);
    for (let i = n - 1; i >= 0; i--) {
      for (let j = m - 1; j >= 0; j--) {
        table[i * width + j] = matches(head + i, head + j)
          ? table[(i + 1) * width + j + 1]! + 1
          : Math.max(table[(i + 1) * width + j]!, table[i * width + j + 1]!);
      }
    }
    let i = 0;
    let j = 0;
    while (i < n && j < m) {
      if (matches(head + i, head + j)) {
        pairs.push([head + i, head + j]);
        i++;
        j++;
      } else if (table[(i + 1) * width + j]! >= table[i * width + j + 1]!) i++;
      else j++;
    }
  }
  for (let k = tail; k > 0; k--) pairs.push([runs.length - k, paragraphs.length - k]);
  return pairs;
}

// The time inside a segment before its token k (0 < k < n).
export function cutTime(segment: Segment, tokens: readonly string[], k: number): number {
  const words = segment.words;
  let time: number;
  if (words && words.length === tokens.length) {
    time = Math.floor((words[k - 1]!.endMs + words[k]!.startMs) / 2);
  } else {
    const length = Math.max(0, segment.endMs - segment.startMs);
    time = segment.startMs + Math.floor((joinedLength(tokens.slice(0, k)) / Math.max(1, joinedLength(tokens))) * length);
  }
  return Math.min(segment.endMs, Math.max(segment.startMs, time));
}

function newSegment(meetingId: number, label: string, startMs: number, endMs: number, tokens: readonly string[]): Segment {
  return { id: 0, meetingId, speakerLabel: label, startMs, endMs, text: tokens.join(" "), confidence: null, words: null };
}

function spread(paragraphs: Paragraph[], start: number, end: number, meetingId: number): Segment[] {
  const weights = paragraphs.map((p) => Math.max(1, joinedLength(tokensOf(p))));
  const total = weights.reduce((sum, w) => sum + w, 0);
  const length = Math.max(end - start, paragraphs.length);
  const made: Segment[] = [];
  let running = 0;
  let from = start;
  paragraphs.forEach((paragraph, index) => {
    running += weights[index]!;
    const planned = index === paragraphs.length - 1 ? start + length : start + Math.floor((running / total) * length);
    const to = Math.max(planned, from + 1);
    made.push(newSegment(meetingId, paragraph.label, from, to, tokensOf(paragraph)));
    from = to;
  });
  return made;
}

export function editDiff(original: readonly Segment[], edited: readonly EditedParagraph[], meetingId: number): EditDiff {
  const runs = runsOf(original);
  const paragraphs: Paragraph[] = edited.map((p) => ({ label: p.label, key: squeeze(p.text) })).filter((p) => p.key !== "");
  const diff: EditDiff = { relabels: new Map(), deletions: new Set(), insertions: [] };
  const pairs = alignment(runs, paragraphs);
  pairs.push([runs.length, paragraphs.length]);
  let previousRun = -1;
  let previousParagraph = -1;
  for (const [r, p] of pairs) {
    const gapRuns = runs.slice(previousRun + 1, r);
    const gapParagraphs = paragraphs.slice(previousParagraph + 1, p);
    const before = previousRun >= 0 ? runs[previousRun]!.end : undefined;
    const after = r < runs.length ? runs[r]!.start : undefined;
    gap(diff, gapRuns, gapParagraphs, before, after, meetingId);
    previousRun = r;
    previousParagraph = p;
  }
  return diff;
}

function gap(diff: EditDiff, runs: Run[], paragraphs: Paragraph[], before: number | undefined, after: number | undefined, meetingId: number): void {
  if (runs.length === 0 && paragraphs.length === 0) return;
  if (paragraphs.length === 0) {
    for (const run of runs) for (const segment of run.segments) diff.deletions.add(segment.id);
    return;
  }
  if (runs.length === 0) {
    const count = paragraphs.length;
    const start = before ?? (after !== undefined ? Math.max(0, after - count) : 0);
    const end = after !== undefined ? Math.max(after, start + count) : start + count;
    diff.insertions.push(...spread(paragraphs, start, end, meetingId));
    return;
  }
  const runTokens = runs.flatMap(tokensOf);
  const paragraphTokens = paragraphs.flatMap(tokensOf);
  if (sameTokens(runTokens, paragraphTokens)) return moveBoundaries(diff, runs, paragraphs, meetingId);
  if (runs.length === 1 && paragraphs.length === 1) return editInside(diff, runs[0]!, paragraphs[0]!, meetingId);
  for (const run of runs) for (const segment of run.segments) diff.deletions.add(segment.id);
  diff.insertions.push(...spread(paragraphs, runs[0]!.start, runs.at(-1)!.end, meetingId));
}

// Same words, other speakers or other paragraph breaks.
function moveBoundaries(diff: EditDiff, runs: Run[], paragraphs: Paragraph[], meetingId: number): void {
  const bounds: Array<[number, number]> = [];
  let at = 0;
  for (const paragraph of paragraphs) {
    bounds.push([at, at + tokensOf(paragraph).length]);
    at += tokensOf(paragraph).length;
  }
  let position = 0;
  for (const run of runs) {
    run.segments.forEach((segment, s) => {
      const tokens = segmentTokensOf(run)[s]!;
      const from = position;
      const to = position + tokens.length;
      position = to;
      if (tokens.length === 0) {
        diff.deletions.add(segment.id);
        return;
      }
      const overlapping = bounds.flatMap(([a, b], index) => (a < to && b > from ? [index] : []));
      if (overlapping.length === 1) {
        const label = paragraphs[overlapping[0]!]!.label;
        if (label !== segment.speakerLabel) diff.relabels.set(segment.id, label);
        return;
      }
      diff.deletions.add(segment.id);
      const sliced = segment.words && segment.words.length === tokens.length ? segment.words : null;
      let partStart = segment.startMs;
      overlapping.forEach((index, n) => {
        const [a, b] = bounds[index]!;
        const first = Math.max(a, from) - from;
        const last = Math.min(b, to) - from;
        const isLast = n === overlapping.length - 1;
        const partEnd = Math.max(partStart, isLast ? segment.endMs : cutTime(segment, tokens, last));
        const words: Word[] | null = sliced ? sliced.slice(first, last) : null;
        diff.insertions.push({
          id: 0,
          meetingId,
          speakerLabel: paragraphs[index]!.label,
          startMs: partStart,
          endMs: partEnd,
          text: tokens.slice(first, last).join(" "),
          confidence: segment.confidence ?? null,
          words,
        });
        partStart = partEnd;
      });
    });
  }
}

// A text change inside one speaker's turn: keep the whole segments that are
// unchanged at both ends, replace only what lies between.
function editInside(diff: EditDiff, run: Run, paragraph: Paragraph, meetingId: number): void {
  const tokens = tokensOf(paragraph);
  const parts = segmentTokensOf(run);
  let prefix = 0;
  let prefixTokens = 0;
  while (prefix < run.segments.length) {
    const own = parts[prefix]!;
    if (prefixTokens + own.length > tokens.length || !sameTokens(own, tokens.slice(prefixTokens, prefixTokens + own.length))) break;
    prefixTokens += own.length;
    prefix++;
  }
  let suffix = 0;
  let suffixTokens = 0;
  while (suffix < run.segments.length - prefix) {
    const own = parts[run.segments.length - 1 - suffix]!;
    const end = tokens.length - suffixTokens;
    if (end - own.length < prefixTokens || !sameTokens(own, tokens.slice(end - own.length, end))) break;
    suffixTokens += own.length;
    suffix++;
  }
  run.segments.forEach((segment, index) => {
    const kept = index < prefix || index >= run.segments.length - suffix;
    if (!kept) diff.deletions.add(segment.id);
    else if (segment.speakerLabel !== paragraph.label) diff.relabels.set(segment.id, paragraph.label);
  });
  const middle = tokens.slice(prefixTokens, tokens.length - suffixTokens);
  if (middle.length === 0) return;
  const start = prefix > 0 ? run.segments[prefix - 1]!.endMs : run.start;
  const end = suffix > 0 ? run.segments[run.segments.length - suffix]!.startMs : run.end;
  diff.insertions.push(newSegment(meetingId, paragraph.label, start, Math.max(end, start + 1), middle));
}

export const isEmptyDiff = (diff: EditDiff) => diff.relabels.size === 0 && diff.deletions.size === 0 && diff.insertions.length === 0;

// The full list sent as the edited transcript.
export function editedSegments(original: readonly Segment[], diff: EditDiff): Segment[] {
  const kept = original
    .filter((segment) => !diff.deletions.has(segment.id))
    .map((segment) => {
      const label = diff.relabels.get(segment.id);
      return label === undefined ? { ...segment } : { ...segment, speakerLabel: label };
    });
  const tagged = [
    ...kept.map((segment, position) => ({ segment, group: 0, position })),
    ...diff.insertions.map((segment, position) => ({ segment, group: 1, position })),
  ];
  tagged.sort((a, b) => a.segment.startMs - b.segment.startMs || a.group - b.group || a.position - b.position);
  return tagged.map((entry) => entry.segment);
}
