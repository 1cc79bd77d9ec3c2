// The transcript as a timeline of speaker blocks with the meeting's
// screenshots and context items between them, and what a block plays.
import { duration } from "../ui/datetime";
import { splitTokens, wordTokens } from "./speakers";
import type { ContextItem, Mark, MeetingDetail, Screenshot, Segment } from "./types";

export interface Block {
  kind: "block";
  itemId: string;
  id: number;
  speakerLabel: string;
  startMs: number;
  segments: Segment[];
}
export type TimelineItem =
  | Block
  | { kind: "screenshot"; itemId: string; screenshot: Screenshot; index: number }
  | { kind: "context"; itemId: string; item: ContextItem };

export const timeCode = (ms: number) => duration(ms);

export function buildTimeline(segments: readonly Segment[], screenshots: readonly Screenshot[], contextItems: readonly ContextItem[]): TimelineItem[] {
  const entries: Array<{ time: number; rank: number; position: number; value: Segment | Screenshot | ContextItem }> = [];
  segments.forEach((value, position) => entries.push({ time: value.startMs, rank: 0, position, value }));
  screenshots.forEach((value, position) => entries.push({ time: value.timestampMs, rank: 1, position, value }));
  contextItems.forEach((value, position) => entries.push({ time: value.timestampMs, rank: 2, position, value }));
  entries.sort((a, b) => a.time - b.time || a.rank - b.rank || a.position - b.position);
  const items: TimelineItem[] = [];
  for (const entry of entries) {
    if (entry.rank === 0) {
      const segment = entry.value as Segment;
      const last = items.at(-1);
      if (last?.kind === "block" && last.speakerLabel === segment.speakerLabel) last.segments.push(segment);
      else {
        const id = segment.id || segment.startMs;
        items.push({ kind: "block", itemId: `block-${id}`, id, speakerLabel: segment.speakerLabel, startMs: segment.startMs, segments: [segment] });
      }
    } else if (entry.rank === 1) {
      const screenshot = entry.value as Screenshot;
      items.push({ kind: "screenshot", itemId: `screenshot-${screenshot.id || screenshot.timestampMs}`, screenshot, index: entry.position });
    } else {
      const item = entry.value as ContextItem;
      items.push({ kind: "context", itemId: `context-${item.id || item.timestampMs}-${item.externalId ?? ""}`, item });
    }
  }
  return items;
}

export interface EditorParagraph {
  label: string;
  timeCode: string | null;
  text: string;
}

// Screenshots and context items do not split a paragraph in the editor.
export function editorParagraphs(segments: readonly Segment[]): EditorParagraph[] {
  const paragraphs: Array<{ label: string; startMs: number; segments: Segment[] }> = [];
  for (const segment of segments) {
    const last = paragraphs.at(-1);
    if (last && last.label === segment.speakerLabel) last.segments.push(segment);
    else paragraphs.push({ label: segment.speakerLabel, startMs: segment.startMs, segments: [segment] });
  }
  return paragraphs.map((p) => ({
    label: p.label,
    timeCode: timeCode(p.startMs),
    text: wordTokens(p.segments).map((token) => token.text).join(" "),
  }));
}

export const isLowConfidence = (block: Block) => block.segments.some((segment) => (segment.confidence ?? 1) < 0.5);

export function filterTimeline(items: readonly TimelineItem[], search: string): TimelineItem[] {
  const needle = search.trim().toLocaleLowerCase();
  if (needle === "") return [...items];
  const shown: TimelineItem[] = [];
  for (const item of items) {
    if (item.kind === "block") {
      const segments = item.segments.filter((segment) => segment.text.toLocaleLowerCase().includes(needle));
      if (segments.length > 0) shown.push({ ...item, segments });
    } else if (item.kind === "context") {
      const { text, linkUrl, sender, source } = item.item;
      const joined = [text, linkUrl, sender, source].filter((part) => typeof part === "string").join(" ");
      if (joined.toLocaleLowerCase().includes(needle)) shown.push(item);
    }
  }
  return shown;
}

// Each mark goes to the last block that starts no later than it.
export function marksByBlock(blocks: readonly Block[], marks: readonly Mark[]): Map<string, Mark[]> {
  const byBlock = new Map<string, Mark[]>();
  if (blocks.length === 0) return byBlock;
  const sorted = [...marks].sort((a, b) => a.offsetMs - b.offsetMs || a.id - b.id);
  for (const mark of sorted) {
    const block = blockAt(blocks, mark.offsetMs);
    const list = byBlock.get(block.itemId) ?? [];
    list.push(mark);
    byBlock.set(block.itemId, list);
  }
  return byBlock;
}

export function blockAt(blocks: readonly Block[], ms: number): Block {
  let found = blocks[0]!;
  for (const block of blocks) if (block.startMs <= ms) found = block;
  return found;
}

export interface Range {
  start: number;
  end: number;
}

export function passageRanges(block: Pick<Block, "segments" | "speakerLabel">, interTrackOffsetMs: number): Range[] {
  const ranges: Range[] = [];
  for (const segment of block.segments) {
    const current = ranges.at(-1);
    if (current && segment.startMs <= current.end + 600) current.end = Math.max(current.end, segment.endMs);
    else ranges.push({ start: segment.startMs, end: Math.max(segment.startMs, segment.endMs) });
  }
  const shift = block.speakerLabel === "me" ? Math.max(0, -interTrackOffsetMs) : Math.max(0, interTrackOffsetMs);
  if (shift === 0) return ranges;
  return ranges.map((range) => ({ start: Math.max(0, range.start - shift), end: Math.max(0, range.end - shift) }));
}

export function blockTrack(
  detail: Pick<MeetingDetail, "hasAudio" | "speakerTrackPaths" | "meTrackPath" | "othersTrackPath">,
  label: string,
  othersUsable: boolean,
): string | null {
  if (!detail.hasAudio) return null;
  const own = detail.speakerTrackPaths?.[label];
  if (own) return own;
  if (label === "me") return detail.meTrackPath ?? null;
  return othersUsable ? (detail.othersTrackPath ?? null) : (detail.meTrackPath ?? null);
}

const attaches = /^[.,!?;:…]/;

export function blockText(segments: readonly Segment[]): string {
  let text = "";
  for (const segment of segments) {
    const piece = segment.text.trim();
    if (piece === "") continue;
    text = text === "" ? piece : attaches.test(piece) ? text + piece : text + " " + piece;
  }
  return text;
}

export const tokensOf = splitTokens;
