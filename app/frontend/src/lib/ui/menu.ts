// The items a menu lists, and the pure parts of its keyboard model.
export type MenuItem =
  | { kind?: "action"; label: string; destructive?: boolean; disabled?: boolean; onselect?: () => void }
  | { kind: "radio"; label: string; checked?: boolean; disabled?: boolean; onselect?: () => void }
  | { kind: "submenu"; label: string; disabled?: boolean; items: MenuItem[] }
  | { kind: "separator" }
  | { kind: "note"; text: string }
  | { kind: "group"; label: string; items: MenuItem[] };

export type MenuRowItem = Extract<MenuItem, { label: string }> & { kind?: "action" | "radio" | "submenu" };

// Nothing to choose: only separators, notes and empty groups.
export function isEmptyMenu(items: readonly MenuItem[]): boolean {
  return items.every((item) => {
    if (item.kind === "separator" || item.kind === "note") return true;
    if (item.kind === "group") return isEmptyMenu(item.items);
    return false;
  });
}

// The rows in display order, groups opened up.
export function menuRows(items: readonly MenuItem[]): MenuRowItem[] {
  return items.flatMap((item): MenuRowItem[] => {
    if (item.kind === "group") return menuRows(item.items);
    if (item.kind === "separator" || item.kind === "note") return [];
    return [item as MenuRowItem];
  });
}

export function hasRadio(items: readonly MenuItem[]): boolean {
  return menuRows(items).some((row) => row.kind === "radio");
}

// The row that takes focus when a menu opens.
export function initialRow(rows: readonly MenuRowItem[], start: "first" | "last"): number {
  const enabled = (row: MenuRowItem) => !row.disabled;
  if (start === "last") {
    for (let index = rows.length - 1; index >= 0; index--) if (enabled(rows[index]!)) return index;
    return -1;
  }
  const checked = rows.findIndex((row) => row.kind === "radio" && row.checked === true && enabled(row));
  return checked >= 0 ? checked : rows.findIndex(enabled);
}

export const lowerGerman = (text: string) => text.toLocaleLowerCase("de-DE");

// The row a type-ahead buffer lands on: one letter (however often typed)
// moves on from the focused row, cycling; a word searches from the focused
// row itself. -1 when no enabled row matches.
export function typeAheadTarget(labels: readonly string[], enabled: readonly boolean[], focused: number, buffer: string): number {
  const typed = lowerGerman(buffer);
  const chars = [...typed];
  const single = chars.every((char) => char === chars[0]);
  const prefix = single ? chars[0]! : typed;
  const count = labels.length;
  const first = single ? focused + 1 : Math.max(focused, 0);
  for (let step = 0; step < count; step++) {
    const index = (((first + step) % count) + count) % count;
    if (enabled[index] && lowerGerman(labels[index]!).startsWith(prefix)) return index;
  }
  return -1;
}
