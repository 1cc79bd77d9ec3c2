// Speaker labels, their names and colours, and the word tokens of a
// transcript paragraph, shared by the transcript and the detail page.
import type { Segment, Speaker } from "./types";

export const speakerPalette = ["#C2A05A", "#C28E6B", "#8FA876", "#BE8AA6", "#8C93C4", "#6FA8A0"] as const;
export const metaColor = "var(--bd-text-meta)";

const numbered = /^others_(\d+)$/;

export function defaultName(label: string): string {
  if (label === "me") return "Me";
  if (label === "others") return "Others";
  const match = numbered.exec(label);
  return match ? `Speaker ${parseInt(match[1]!, 10)}` : label;
}

export function isDefaultName(label: string, name: string): boolean {
  return defaultName(label) === name;
}

export function highestNumber(labels: Iterable<string>): number {
  let highest = 0;
  for (const label of labels) {
    const match = numbered.exec(label);
    if (match) highest = Math.max(highest, parseInt(match[1]!, 10));
  }
  return highest;
}

export function nextLabel(labels: Iterable<string>): string {
  return `others_${highestNumber(labels) + 1}`;
}

export function speakerOf(speakers: readonly Speaker[], label: string): Speaker {
  return (
    speakers.find((speaker) => speaker.label === label) ?? {
      id: 0,
      label,
      displayName: defaultName(label),
      personId: null,
      clipPath: null,
    }
  );
}

export function displayName(speakers: readonly Speaker[], label: string): string {
  const found = speakers.find((speaker) => speaker.label === label);
  return found ? found.displayName : defaultName(label);
}

// Colours go to labels in the order they first speak.
export function speakerColors(segments: readonly Segment[]): Map<string, string> {
  const colors = new Map<string, string>();
  for (const segment of segments) {
    if (!colors.has(segment.speakerLabel)) colors.set(segment.speakerLabel, speakerPalette[colors.size % speakerPalette.length]!);
  }
  return colors;
}

export function speakersInOrder(speakers: readonly Speaker[], segments: readonly Segment[]): Speaker[] {
  const order: string[] = [];
  const seen = new Set<string>();
  for (const segment of segments) {
    if (!seen.has(segment.speakerLabel)) {
      seen.add(segment.speakerLabel);
      order.push(segment.speakerLabel);
    }
  }
  return order.flatMap((label) => speakers.filter((speaker) => speaker.label === label).slice(0, 1));
}

export interface Token {
  text: string;
  segmentId: number;
  index: number;
}

const gluedStart = /^[.,!?;:…]/;

export function splitTokens(text: string): string[] {
  return text.split(/\s+/).filter((piece) => piece !== "");
}

// A segment that starts with punctuation is glued to the word before it.
export function wordTokens(segments: readonly Segment[]): Token[] {
  const tokens: Token[] = [];
  for (const segment of segments) {
    splitTokens(segment.text).forEach((text, index) => {
      const previous = tokens.at(-1);
      if (index === 0 && previous && gluedStart.test(text)) previous.text += text;
      else tokens.push({ text, segmentId: segment.id, index });
    });
  }
  return tokens;
}

// Indices of tokens whose text overlaps an occurrence of the query.
export function searchHits(tokens: readonly { text: string }[], query: string): Set<number> {
  const hits = new Set<number>();
  const needle = query.trim().toLocaleLowerCase();
  if (needle === "" || tokens.length === 0) return hits;
  const starts: number[] = [];
  let joined = "";
  tokens.forEach((token, index) => {
    if (index > 0) joined += " ";
    starts.push(joined.length);
    joined += token.text.toLocaleLowerCase();
  });
  let from = 0;
  for (;;) {
    const at = joined.indexOf(needle, from);
    if (at < 0) break;
    const end = at + needle.length;
    tokens.forEach((token, index) => {
      const start = starts[index]!;
      if (start < end && start + token.text.toLocaleLowerCase().length > at) hits.add(index);
    });
    from = end;
  }
  return hits;
}

export interface Run {
  text: string;
  hit: boolean;
}

export function compactRuns(tokens: readonly Token[], hits: ReadonlySet<number>): Run[] {
  const runs: Run[] = [];
  let plain: string[] = [];
  const flush = () => {
    if (plain.length > 0) runs.push({ text: plain.join(" "), hit: false });
    plain = [];
  };
  tokens.forEach((token, index) => {
    if (hits.has(index)) {
      flush();
      runs.push({ text: token.text, hit: true });
    } else plain.push(token.text);
  });
  flush();
  return runs;
}
