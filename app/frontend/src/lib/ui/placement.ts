// Where a floating element goes next to its anchor: the requested side
// unless it only fits (or has more room) on the other, then clamped inside
// the window with a margin, in whole pixels.
export type Side = "bottom" | "top";
export type Align = "start" | "center" | "end";
export type Placement = `${Side}-${Align}`;

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

export interface Placed {
  left: number;
  top: number;
  side: Side;
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, Math.max(low, high)));

export function place(
  anchor: Rect,
  width: number,
  height: number,
  windowWidth: number,
  windowHeight: number,
  placement: Placement,
  gap: number,
  margin: number,
): Placed {
  const [wanted, align] = placement.split("-") as [Side, Align];
  const below = windowHeight - anchor.bottom - gap - margin;
  const above = anchor.top - gap - margin;
  let side = wanted;
  if (wanted === "bottom" && height > below && (height <= above || above > below)) side = "top";
  else if (wanted === "top" && height > above && (height <= below || below > above)) side = "bottom";
  const top = side === "bottom" ? anchor.bottom + gap : anchor.top - gap - height;
  const left =
    align === "start" ? anchor.left : align === "end" ? anchor.right - width : anchor.left + anchor.width / 2 - width / 2;
  return {
    left: Math.round(clamp(left, margin, windowWidth - margin - width)),
    top: Math.round(clamp(top, margin, windowHeight - margin - height)),
    side,
  };
}

// A submenu opens beside its row: to the right when it fits there (or fits
// nowhere and the right has no less room), else to the left.
export function placeSubmenu(row: Rect, width: number, height: number, windowWidth: number, windowHeight: number): Placed {
  const margin = 8;
  const right = row.right + 6;
  const left = row.left - 6 - width;
  const roomRight = windowWidth - margin - right;
  const roomLeft = row.left - 6 - margin;
  const fitsRight = width <= roomRight;
  const fitsLeft = width <= roomLeft;
  const x = fitsRight || (!fitsLeft && roomRight >= roomLeft) ? right : left;
  return {
    left: Math.round(clamp(x, margin, windowWidth - margin - width)),
    top: Math.round(clamp(row.top - 5, margin, windowHeight - margin - height)),
    side: "bottom",
  };
}

// A popover's tallest size: the larger room beside its anchor less 12 px,
// never under 120 px; a submenu may use the window less 16 px.
export function popoverMaxHeight(anchor: Rect, windowHeight: number, submenu: boolean): number {
  if (submenu) return windowHeight - 16;
  return Math.max(120, Math.max(windowHeight - anchor.bottom, anchor.top) - 12);
}
