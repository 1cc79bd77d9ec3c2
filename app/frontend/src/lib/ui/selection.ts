// A list's multi-selection, its columns and what fits: the parts that are
// plain data, shared by the list component and its tests.
export interface Selection {
  ids: ReadonlySet<string>;
  anchor: string | null;
}

export const emptySelection: Selection = { ids: new Set(), anchor: null };

export interface Column {
  id: string;
  label: string;
  width: number | "fill";
  align?: "end" | "start";
  optional?: boolean;
}

export interface ListGroup<Row> {
  key: string;
  label: string;
  total?: string;
  rows: Row[];
}

export type Selectable<Row> = boolean | ((row: Row) => boolean);

export function selectableKeys<Row>(groups: readonly ListGroup<Row>[], key: (row: Row) => string, selectable: Selectable<Row>): string[] {
  if (selectable === false) return [];
  return groups.flatMap((group) =>
    group.rows.filter((row) => selectable === true || selectable(row)).map((row) => key(row)),
  );
}

export function toggle(selection: Selection, key: string): Selection {
  const ids = new Set(selection.ids);
  if (ids.has(key)) ids.delete(key);
  else ids.add(key);
  return { ids, anchor: key };
}

// Adds every selectable key from the anchor to this one; without a usable
// anchor it is a toggle.
export function extend(selection: Selection, key: string, selectable: readonly string[]): Selection {
  const to = selectable.indexOf(key);
  if (to < 0) return selection;
  const from = selection.anchor === null ? -1 : selectable.indexOf(selection.anchor);
  if (from < 0) return toggle(selection, key);
  const ids = new Set(selection.ids);
  for (let index = Math.min(from, to); index <= Math.max(from, to); index++) ids.add(selectable[index]!);
  return { ids, anchor: selection.anchor };
}

export function allSelected(selection: Selection, selectable: readonly string[]): boolean {
  return selectable.length > 0 && selectable.every((key) => selection.ids.has(key));
}

export function toggleAll(selection: Selection, selectable: readonly string[]): Selection {
  if (allSelected(selection, selectable)) return { ids: new Set(), anchor: null };
  return { ids: new Set(selectable), anchor: selection.anchor };
}

export const fillMinimum = 160;

const fixedWidth = (width: number) => Math.max(0, Math.round(width));

// Row padding, the gaps between columns, the check-box cell and the actions.
export function neededWidth(columns: readonly Column[], selecting: boolean, actionsWidth: number | null, minFill = fillMinimum): number {
  const sum = columns.reduce((total, column) => total + (column.width === "fill" ? minFill : fixedWidth(column.width)), 0);
  return (
    sum +
    12 * Math.max(0, columns.length - 1) +
    32 +
    (selecting ? 40 : 0) +
    (actionsWidth !== null ? fixedWidth(actionsWidth) + 12 : 0)
  );
}

// Optional columns go from the last towards the first while the list is too narrow.
export function fittingColumns(
  columns: readonly Column[],
  available: number,
  selecting: boolean,
  actionsWidth: number | null,
  minFill = fillMinimum,
): Column[] {
  const kept = [...columns];
  if (!(available > 0)) return kept;
  for (let index = kept.length - 1; index >= 0 && neededWidth(kept, selecting, actionsWidth, minFill) > available; index--) {
    if (kept[index]!.optional) kept.splice(index, 1);
  }
  return kept;
}

export function gridTemplate(columns: readonly Column[]): string {
  return columns.map((column) => (column.width === "fill" ? "minmax(0, 1fr)" : `${fixedWidth(column.width)}px`)).join(" ");
}

export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement) return target.type !== "checkbox";
  return target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement || target.isContentEditable;
}
