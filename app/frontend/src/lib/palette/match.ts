// How the palette reads a query and scores an item against it. Texts are
// compared folded (`foldedText`), so "Müller", "Mueller" and "muller" meet.
import { foldedText } from "../i18n/fold";
import type { PaletteItem } from "./types";

export interface ParsedQuery {
  commandsOnly: boolean;
  text: string;
}

export function parseQuery(query: string): ParsedQuery {
  const start = query.trimStart();
  if (start.startsWith(">")) return { commandsOnly: true, text: start.slice(1).trim() };
  return { commandsOnly: false, text: query.trim() };
}

export function queryTokens(text: string): string[] {
  const folded = foldedText(text);
  return folded === "" ? [] : folded.split(" ");
}

const wordChar = /[\p{L}\p{N}]/u;

function atWordStart(text: string, token: string): boolean {
  for (let at = text.indexOf(token); at >= 0; at = text.indexOf(token, at + 1)) {
    if (at === 0 || !wordChar.test(text[at - 1]!)) return true;
  }
  return false;
}

const stemEndings = ["en", "e", "n", "s"];

// Both arguments are matching texts.
export function tokenScore(text: string, token: string): number {
  if (token === "") return 0;
  if (atWordStart(text, token)) return 3;
  if (text.includes(token) && ([...token].length >= 3 || /^[\d.,]+$/.test(token))) return 1;
  const ending = stemEndings.find((end) => token.endsWith(end));
  if (ending === undefined) return 0;
  const stem = token.slice(0, -ending.length);
  if ([...stem].length < 3 || stem === token) return 0;
  return atWordStart(text, stem) ? 2 : 0;
}

interface Folded {
  title: string;
  extra: string;
  meta: string;
}

// The folded texts of an item, made once per item: a keystroke ranks every
// loaded item again, and items are rebuilt whenever their source loads.
const folded = new WeakMap<PaletteItem, Folded>();

function fieldsOf(item: PaletteItem): Folded {
  let fields = folded.get(item);
  if (!fields) {
    fields = {
      title: foldedText(item.title),
      extra: foldedText([...(item.keywords ?? []), item.value ?? ""].join(" ")),
      meta: foldedText(item.meta ?? ""),
    };
    folded.set(item, fields);
  }
  return fields;
}

export function itemScore(item: PaletteItem, tokens: readonly string[]): number {
  if (tokens.length === 0) return 0;
  const { title, extra, meta } = fieldsOf(item);
  let sum = 0;
  for (const token of tokens) {
    const best = Math.max(3 * tokenScore(title, token), 2 * tokenScore(extra, token), tokenScore(meta, token));
    if (best === 0) return 0;
    sum += best;
  }
  if (title.startsWith(tokens[0]!)) {
    sum += 2;
    if (title === tokens.join(" ")) sum += 4;
  }
  return sum;
}

// A sentence the AI may read as a request: three words with a letter or digit.
export function isRequestText(text: string): boolean {
  return text.split(/\s+/).filter((word) => wordChar.test(word)).length >= 3;
}
