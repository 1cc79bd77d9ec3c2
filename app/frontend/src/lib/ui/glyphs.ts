// The front end's one set of line glyphs on a 24-unit grid. Strokes are
// 1.75 wide with round caps and joins (the Icon sets them); a cut is drawn
// on top of the lines with a gap knocked out around it, and the dot is a
// filled accent that stands free of the lines behind it.
export type Primitive =
  | { path: string }
  | { rect: readonly [x: number, y: number, width: number, height: number, radius: number] }
  | { circle: readonly [cx: number, cy: number, r: number] };

export interface GlyphDef {
  lines: readonly Primitive[];
  cuts?: readonly string[];
  dot?: readonly [cx: number, cy: number, r: number];
}

const p = (path: string): Primitive => ({ path });
const rect = (x: number, y: number, width: number, height: number, radius: number): Primitive => ({
  rect: [x, y, width, height, radius],
});
const circle = (cx: number, cy: number, r: number): Primitive => ({ circle: [cx, cy, r] });

const ring = circle(12, 12, 8.75);
const lens = circle(10.5, 10.5, 6.25);
const handle = p("M15.25 15.25L20 20");

export const glyphs = {
  ai: {
    lines: [p("M10 5c.7 4 2.5 5.8 6.5 6.5-4 .7-5.8 2.5-6.5 6.5-.7-4-2.5-5.8-6.5-6.5 4-.7 5.8-2.5 6.5-6.5z")],
    dot: [18.5, 5.5, 1.75],
  },
  "arrow-up": { lines: [p("M12 19V5M6 11l6-6 6 6")] },
  "arrow-up-right": { lines: [p("M7 17L17 7M8 7h9v9")] },
  attachment: {
    lines: [p("M19.5 11.5l-7.75 7.75a4.75 4.75 0 0 1-6.7-6.7l8.2-8.2a3.15 3.15 0 0 1 4.45 4.45l-8.05 8.05a1.55 1.55 0 0 1-2.2-2.2l7.3-7.3")],
  },
  camera: { lines: [rect(3.5, 6.5, 12, 11, 2.75), p("M15.5 10.5l5-2.75v8.5l-5-2.75")] },
  check: { lines: [p("M5 12.5l4.5 4.5L19 7")] },
  "check-circle": { lines: [ring, p("M8.5 12.25l2.5 2.5 4.75-5")] },
  "chevron-down": { lines: [p("M6 9l6 6 6-6")] },
  "chevron-left": { lines: [p("M15 6l-6 6 6 6")] },
  "chevron-right": { lines: [p("M9 6l6 6-6 6")] },
  "chevron-up": { lines: [p("M6 15l6-6 6 6")] },
  clipboard: {
    lines: [rect(5, 5, 14, 15.5, 2.75)],
    cuts: ["M9.75 3.5h4.5a1.25 1.25 0 0 1 1.25 1.25v.5a1.25 1.25 0 0 1-1.25 1.25h-4.5A1.25 1.25 0 0 1 8.5 5.25v-.5A1.25 1.25 0 0 1 9.75 3.5z"],
  },
  copy: {
    lines: [rect(8.5, 8.5, 12, 12, 2.5), p("M15.5 8.5V6A2.5 2.5 0 0 0 13 3.5H6A2.5 2.5 0 0 0 3.5 6v7A2.5 2.5 0 0 0 6 15.5h2.5")],
  },
  delete: { lines: [p("M4 7h16M10 11v6M14 11v6M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M9 7V4h6v3")] },
  document: {
    lines: [p("M14 3.5H7.5A2.5 2.5 0 0 0 5 6v12a2.5 2.5 0 0 0 2.5 2.5h9A2.5 2.5 0 0 0 19 18V8.5zM14 3.5v5h5")],
  },
  edit: {
    lines: [
      p("M11 4.5H6.75A2.25 2.25 0 0 0 4.5 6.75v10.5a2.25 2.25 0 0 0 2.25 2.25h10.5a2.25 2.25 0 0 0 2.25-2.25V13"),
      p("M17 3.75l3.25 3.25-8.25 8.25H8.75V12z"),
    ],
  },
  ellipsis: { lines: [circle(6, 12, 1), circle(12, 12, 1), circle(18, 12, 1)] },
  feedback: {
    lines: [p("M7 4.5h10a2.5 2.5 0 0 1 2.5 2.5v7.5a2.5 2.5 0 0 1-2.5 2.5h-5l-4.5 3.5V17H7a2.5 2.5 0 0 1-2.5-2.5V7A2.5 2.5 0 0 1 7 4.5z")],
    dot: [12, 10.75, 1.75],
  },
  filter: { lines: [p("M4 7h16M7 12h10M10 17h4")] },
  folder: {
    lines: [p("M3.5 7.25A2.25 2.25 0 0 1 5.75 5h3.5l2 2.5h7a2.25 2.25 0 0 1 2.25 2.25v7.5a2.25 2.25 0 0 1-2.25 2.25H5.75a2.25 2.25 0 0 1-2.25-2.25z")],
  },
  "folder-open": {
    lines: [p("M3.5 17V7.25A2.25 2.25 0 0 1 5.75 5h3.5l2 2.5h5.5a2.25 2.25 0 0 1 2.25 2.25V11")],
    cuts: ["M3.5 19.5l3-7.5h14l-3 7.5z"],
  },
  grip: { lines: [circle(9, 6, 1), circle(9, 12, 1), circle(9, 18, 1), circle(15, 6, 1), circle(15, 12, 1), circle(15, 18, 1)] },
  "image-off": {
    lines: [rect(3.5, 4.5, 17, 15, 2.5), p("M3.5 16l5-5 4 4 2.5-2.5 5.5 5.5")],
    cuts: ["M5 4l14 16"],
  },
  info: { lines: [ring, p("M12 11v5.5")], dot: [12, 7.75, 1.4] },
  link: {
    lines: [
      p("M10 14a4 4 0 0 0 5.66 0l3-3a4 4 0 0 0-5.66-5.66l-1 1"),
      p("M14 10a4 4 0 0 0-5.66 0l-3 3a4 4 0 0 0 5.66 5.66l1-1"),
    ],
  },
  local: { lines: [p("M5 13l2-7.5h10l2 7.5"), rect(3.5, 13, 17, 7, 2.5)], dot: [16.5, 17, 1.5] },
  mic: { lines: [rect(9, 3.5, 6, 11, 3), p("M5.5 11.5a6.5 6.5 0 0 0 13 0M12 18v2.5M9 20.5h6")] },
  minus: { lines: [p("M5 12h14")] },
  notes: {
    lines: [p("M14.5 3.5H7A2.5 2.5 0 0 0 4.5 6v12A2.5 2.5 0 0 0 7 20.5h10a2.5 2.5 0 0 0 2.5-2.5V8.5zM14.5 3.5v5h5M8.5 13h7M8.5 16.5h4.5")],
  },
  "open-external": {
    lines: [p("M10.5 5H7a2.5 2.5 0 0 0-2.5 2.5V17A2.5 2.5 0 0 0 7 19.5h9.5A2.5 2.5 0 0 0 19 17v-3.5"), p("M14 4.5h5.5V10M19.5 4.5l-8 8")],
  },
  pause: { lines: [p("M9 6v12M15 6v12")] },
  "pause-circle": { lines: [ring, p("M10 9v6M14 9v6")] },
  pencil: { lines: [p("M15.5 4.5l4 4L9 19l-5 1 1-5z")], cuts: ["M13 7l4 4"] },
  people: { lines: [circle(9.5, 8.75, 3.25), p("M3.5 19.5a6 6 0 0 1 12 0"), p("M16.5 14.25a4.75 4.75 0 0 1 4 5.25")], dot: [16.5, 8.75, 2.25] },
  phone: { lines: [rect(7, 3.5, 10, 17, 2.5)], dot: [12, 17.25, 1.25] },
  "photo-camera": { lines: [rect(3.5, 7, 17, 12.5, 2.75), p("M9 7l1.5-2.5h3L15 7")], dot: [12, 13.25, 2.5] },
  "play-circle": { lines: [ring, p("M10 8.75v6.5l5.25-3.25z")] },
  plus: { lines: [p("M12 5v14M5 12h14")] },
  "plus-circle": { lines: [ring, p("M12 8.5v7M8.5 12h7")] },
  quit: { lines: [p("M12 4v7"), p("M7.05 7.05a7 7 0 1 0 9.9 0")] },
  quote: {
    lines: [circle(8, 9.5, 2.75), p("M10.75 9.5c0 4-2 6.5-5 7.5"), p("M18.75 9.5c0 4-2 6.5-5 7.5")],
    dot: [16, 9.5, 2.75],
  },
  refresh: { lines: [p("M19.5 12a7.5 7.5 0 0 1-13 5.1M4.5 12a7.5 7.5 0 0 1 13-5.1M17.5 3.5V7H14M6.5 20.5V17H10")] },
  "rotate-ccw": { lines: [p("M4.5 12a7.5 7.5 0 1 0 2.2-5.3L4.5 9M4.5 4.5V9H9")] },
  "rotate-cw": { lines: [p("M19.5 12a7.5 7.5 0 1 1-2.2-5.3L19.5 9M19.5 4.5V9H15")] },
  search: { lines: [lens, handle] },
  settings: { lines: [p("M4 8h2.5M11.5 8H20M4 16h16"), circle(9, 8, 2.5)], dot: [15, 16, 2.5] },
  sidebar: { lines: [rect(3.5, 4.5, 17, 15, 2.75), p("M9.5 4.5v15")] },
  start: { lines: [p("M7.5 6.2v11.6a1.2 1.2 0 0 0 1.8 1l9.4-5.8a1.2 1.2 0 0 0 0-2L9.3 5.2a1.2 1.2 0 0 0-1.8 1z")] },
  stop: { lines: [rect(6, 6, 12, 12, 2.75)] },
  tasks: {
    lines: [
      p("M19.5 12.5v4.75a2.25 2.25 0 0 1-2.25 2.25H6.75a2.25 2.25 0 0 1-2.25-2.25V6.75A2.25 2.25 0 0 1 6.75 4.5H14"),
      p("M8.5 11l3.5 3.5 8-8.5"),
    ],
  },
  timer: { lines: [circle(11.5, 13.5, 7), p("M11.5 13.5V10M9.5 3.5h4")], dot: [15.88, 5.29, 2] },
  today: {
    lines: [p("M11 6.5h8.5M11 12h8.5M11 17.5h8.5"), p("M4.25 6.5l1.25 1.25 2.25-2.5"), circle(6, 17.5, 1.25)],
    dot: [6, 12, 2],
  },
  transcript: { lines: [p("M4 10v4M7 7.5v9M10 10v4"), p("M13.5 8h6.5M13.5 12h6.5M13.5 16h4")] },
  undo: { lines: [p("M9 14L4.5 9.5 9 5"), p("M4.5 9.5H14a5 5 0 0 1 0 10h-3")] },
  volume: { lines: [p("M4 9.5v5h3.5l4.5 4V5.5l-4.5 4z"), p("M15.5 9.5a3.5 3.5 0 0 1 0 5M18 7a7 7 0 0 1 0 10")] },
  waveform: { lines: [p("M4 10v4M8 7v10M12 4.5v15M16 8v8M20 10.5v3")] },
  window: { lines: [rect(3.5, 4.5, 17, 15, 2.75), p("M3.5 11.5h17")], dot: [7.25, 8.75, 1.25] },
  x: { lines: [p("M6 6l12 12M18 6L6 18")] },
  "zoom-in": { lines: [lens, handle, p("M10.5 8v5M8 10.5h5")] },
  "zoom-out": { lines: [lens, handle, p("M8 10.5h5")] },
} as const satisfies Record<string, GlyphDef>;

export type GlyphName = keyof typeof glyphs;

export const defaultStroke = 1.75;

export interface GlyphGaps {
  stroke: number;
  dotGap: number;
  cutGap: number;
}

// The gaps never thin below one device pixel, however small the icon.
export function glyphGaps(size: number, stroke: unknown): GlyphGaps {
  const width = typeof stroke === "number" && Number.isFinite(stroke) && stroke > 0 ? stroke : defaultStroke;
  const pixel = Number.isFinite(size) && size > 0 ? 24 / size : 0;
  return { stroke: width, dotGap: Math.max(width / 2, pixel), cutGap: Math.max(1.375, pixel) };
}

// What Icon draws for a glyph without cuts or dot, decorative and in the
// text colour, as markup: rows drawn by the thousand set it as one string
// rather than build an icon component each. Null for a glyph that needs a
// mask (its id must be one of its own).
const plainMarkup = new Map<string, string | null>();
export function plainIconMarkup(glyph: GlyphName, size: number, strokeWidth?: number, extra = ""): string | null {
  const key = `${glyph}/${size}/${strokeWidth}/${extra}`;
  let found = plainMarkup.get(key);
  if (found !== undefined) return found;
  const def: GlyphDef = glyphs[glyph];
  found = null;
  if ((def.cuts?.length ?? 0) === 0 && def.dot === undefined) {
    const lines = def.lines
      .map((item) =>
        "path" in item
          ? `<path d="${item.path}"></path>`
          : "rect" in item
            ? `<rect x="${item.rect[0]}" y="${item.rect[1]}" width="${item.rect[2]}" height="${item.rect[3]}" rx="${item.rect[4]}"></rect>`
            : `<circle cx="${item.circle[0]}" cy="${item.circle[1]}" r="${item.circle[2]}"></circle>`,
      )
      .join("");
    const escaped = extra.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
    found =
      `<svg aria-hidden="true" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" ` +
      `stroke-width="${glyphGaps(size, strokeWidth).stroke}" stroke-linecap="round" stroke-linejoin="round" class="bd-icon ${escaped}">${lines}</svg>`;
  }
  plainMarkup.set(key, found);
  return found;
}
