// Figures the data and model panes show: sizes in decimal units, percents,
// and the retention choice lists.
import { formatLocale, tr } from "../i18n/translate.svelte";

const oneDecimal = (value: number) =>
  new Intl.NumberFormat(formatLocale(), { maximumFractionDigits: 1 }).format(value);

// 0 or less reads "0 MB"; below a gigabyte a whole, at least one, megabyte.
export function sizeText(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 MB";
  if (bytes >= 1e9) return `${oneDecimal(bytes / 1e9)} GB`;
  return `${Math.max(1, Math.round(bytes / 1e6))} MB`;
}

export const gigabytesText = (bytes: number) => `${oneDecimal(bytes / 1e9)} GB`;

export function percentText(ratio: number): string {
  return `${Math.round(ratio * 100)} %`;
}

export type Choice = { value: string; label: string };

// The presets in their order; a current value outside them joins the list,
// which is then sorted with 0 first.
export function choiceValues(presets: readonly number[], current: number): number[] {
  if (presets.includes(current)) return [...presets];
  return [...presets, current].sort((a, b) => (a === 0 ? -1 : b === 0 ? 1 : a - b));
}

export function daysLabel(days: number, zero: "Never" | "Forever"): string {
  if (days === 0) return tr(zero);
  if (days === 1) return tr("1 day");
  if (days === 365) return tr("1 year");
  return tr("%lld days", days);
}

export const gigabyteLimitLabel = (value: number) => (value === 0 ? tr("Unlimited") : `${oneDecimal(value)} GB`);

export const audioDayPresets = [0, 7, 30, 90, 180, 365] as const;
export const gigabytePresets = [0, 5, 10, 20, 50, 100] as const;
export const dictationDayPresets = [7, 30, 365, 0] as const;

// Stricter: a limit where there was none, or a tighter one.
export function isStricter(next: number, current: number): boolean {
  return next !== 0 && (current === 0 || next < current);
}
