// The page's small Markdown dialect: one block per source line (tables
// excepted), no nesting, and an inline formatter that escapes the text
// before it builds any element, so only code, http(s) anchors, strong,
// emphasis and deleted text can come out of it.
export type Block =
  | { kind: "heading"; level: number; text: string }
  | { kind: "paragraph"; text: string }
  | { kind: "bullet"; text: string }
  | { kind: "numbered"; number: string; text: string }
  | { kind: "blockquote"; text: string }
  | { kind: "table"; header: string[]; rows: string[][] }
  | { kind: "divider" };

const isTableLine = (line: string) => line.startsWith("|") && line.indexOf("|", 1) > 0;
const isSeparatorLine = (line: string) => line.startsWith("|") && line.includes("-") && /^[|\-: ]+$/.test(line);

function cellsOf(line: string): string[] {
  let inner = line.startsWith("|") ? line.slice(1) : line;
  if (inner.endsWith("|")) inner = inner.slice(0, -1);
  return inner.split("|").map((cell) => cell.trim());
}

export function parseMarkdown(text: string): Block[] {
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  const blocks: Block[] = [];
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!.trim();
    if (line === "") continue;
    if (line === "---" || line === "***" || line === "___") {
      blocks.push({ kind: "divider" });
      continue;
    }
    const heading = /^(#{1,6}) (.*)$/.exec(line);
    if (heading) {
      blocks.push({ kind: "heading", level: heading[1]!.length, text: heading[2]! });
      continue;
    }
    if (line === ">" || line.startsWith("> ")) {
      blocks.push({ kind: "blockquote", text: line.slice(2) });
      continue;
    }
    if (isTableLine(line) && i + 1 < lines.length && isSeparatorLine(lines[i + 1]!.trim())) {
      const rows: string[][] = [];
      let next = i + 2;
      while (next < lines.length && isTableLine(lines[next]!.trim())) rows.push(cellsOf(lines[next++]!.trim()));
      blocks.push({ kind: "table", header: cellsOf(line), rows });
      i = next - 1;
      continue;
    }
    const bullet = /^[-*+] (.*)$/.exec(line);
    if (bullet) {
      blocks.push({ kind: "bullet", text: bullet[1]! });
      continue;
    }
    const numbered = /^(\d+)\. (.*)$/.exec(line);
    if (numbered) {
      blocks.push({ kind: "numbered", number: numbered[1]!, text: numbered[2]! });
      continue;
    }
    blocks.push({ kind: "paragraph", text: line });
  }
  return blocks;
}

const escapeHtml = (text: string) =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

// Escaped characters wait behind NUL markers, built pieces behind U+0001
// markers; both characters are removed from the input first.
export function renderInline(text: string): string {
  const escaped: string[] = [];
  const built: string[] = [];
  const protect = (html: string) => `\u0001${built.push(html) - 1}\u0001`;

  let html = text.replace(/[\0\u0001]/g, "");
  html = html.replace(/\\([!-/:-@[-`{-~])/g, (_, char: string) => `\0${escaped.push(char) - 1}\0`);
  html = escapeHtml(html);
  html = html.replace(/`([^`]+)`/g, (_, code: string) => protect(`<code>${code}</code>`));
  html = html.replace(
    /\[([^\]]+)\]\((https?:\/\/[^\s)<>\0\u0001]+)\)/g,
    (_, label: string, address: string) =>
      protect(`<a href="${address}" data-external="1" target="_blank" rel="noopener noreferrer">`) + label + protect("</a>"),
  );
  html = html.replace(/\*\*([^*]+)\*\*|__([^_]+)__/g, (_, a?: string, b?: string) => `<strong>${a ?? b}</strong>`);
  html = html.replace(/(^|[^*\p{L}\p{N}_])\*([^*\s][^*]*)\*(?!\*)/gu, "$1<em>$2</em>");
  html = html.replace(/(^|[^_\p{L}\p{N}])_([^_\s][^_]*)_(?!_)/gu, "$1<em>$2</em>");
  html = html.replace(/~~([^~]+)~~/g, "<del>$1</del>");
  html = html.replace(/\u0001(\d+)\u0001/g, (_, index: string) => built[Number(index)]!);
  return html.replace(/\0(\d+)\0/g, (_, index: string) => escapeHtml(escaped[Number(index)]!));
}
