// How many filter chips fit in a row before the rest fold into a menu.
export interface FoldWidths {
  group: number;
  chips: readonly number[];
  gap: number;
  plus: number;
  chosen: number;
}

export function visibleChipCount(widths: FoldWidths, chosenIndex: number): number {
  const { group, chips, gap, plus, chosen } = widths;
  const span = (count: number) => chips.slice(0, count).reduce((sum, width) => sum + width, 0) + gap * Math.max(0, count - 1);
  if (span(chips.length) <= group) return chips.length;
  let count = chips.length;
  while (count > 0) {
    count -= 1;
    const chosenFolded = chosenIndex >= count;
    const trailing = chosenFolded && chosen <= group ? chosen : plus;
    if (span(count) + (count > 0 ? gap : 0) + trailing <= group) break;
  }
  return count;
}

export interface FilterChip {
  id: string;
  label: string;
  count?: number | string;
  dot?: string;
}

export function chipText(chip: FilterChip): string {
  return chip.count === undefined || chip.count === "" ? chip.label : `${chip.label} ${chip.count}`;
}
