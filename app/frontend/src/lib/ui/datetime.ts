// Short texts for times and lengths in lists, headers and overlays, in the
// interface language's locale and the computer's time zone. No timers here:
// views refresh from the application store's clock.
import { formatLocale, tr } from "../i18n/translate.svelte";

type TimeInput = Date | number;

const dayMs = 86_400_000;
const ms = (time: TimeInput) => (typeof time === "number" ? time : time.getTime());

export function dayStart(time: TimeInput): number {
  const day = new Date(ms(time));
  day.setHours(0, 0, 0, 0);
  return day.getTime();
}

// Rounded, so days of 23 or 25 hours across a clock change still count as one.
export function daysAgo(time: TimeInput, reference: TimeInput = Date.now()): number {
  return Math.round((dayStart(reference) - dayStart(time)) / dayMs);
}

// The zone may change while the page runs; its offsets in January and July
// tell zones apart well enough for what is kept per zone.
export function zoneKey(): string {
  return `${new Date(0).getTimezoneOffset()}/${new Date(15_552_000_000).getTimezoneOffset()}`;
}

// A formatter costs far more to make than to use, and long lists format a
// time per row: one is kept per locale and pattern.
const formatters = new Map<string, Intl.DateTimeFormat>();
export function dateFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = locale + zoneKey() + JSON.stringify(options);
  let found = formatters.get(key);
  if (!found) {
    found = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, found);
  }
  return found;
}

export function timeOfDay(time: TimeInput): string {
  const locale = formatLocale();
  return dateFormat(locale, { hour: locale.startsWith("de") ? "2-digit" : "numeric", minute: "2-digit" }).format(ms(time));
}

function capitalised(text: string): string {
  return text.charAt(0).toLocaleUpperCase(formatLocale()) + text.slice(1);
}

export function relativeDay(time: TimeInput, reference: TimeInput = Date.now()): string {
  const days = daysAgo(time, reference);
  const locale = formatLocale();
  if (days <= 0) return timeOfDay(time);
  if (days === 1) return capitalised(new Intl.RelativeTimeFormat(locale, { numeric: "auto" }).format(-1, "day"));
  if (days < 7) return dateFormat(locale, { weekday: "long" }).format(ms(time));
  const sameYear = new Date(ms(time)).getFullYear() === new Date(ms(reference)).getFullYear();
  return dateFormat(locale, sameYear ? { day: "numeric", month: "short" } : { day: "numeric", month: "short", year: "numeric" }).format(ms(time));
}

export function shortDate(time: TimeInput): string {
  return dateFormat(formatLocale(), { month: "short", day: "numeric", year: "numeric" }).format(ms(time));
}

export function dateAtTime(time: TimeInput): string {
  return `${shortDate(time)} ${tr("at")} ${timeOfDay(time)}`;
}

const two = (value: number) => String(value).padStart(2, "0");

export function clockSince(start: TimeInput, now: TimeInput = Date.now()): string {
  const seconds = Math.max(0, Math.floor((ms(now) - ms(start)) / 1000));
  return `${two(Math.floor(seconds / 60))}:${two(seconds % 60)}`;
}

export function duration(lengthMs: number): string {
  const seconds = Math.max(0, Math.floor(lengthMs / 1000));
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const rest = seconds % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(rest)}` : `${two(minutes)}:${two(rest)}`;
}

export function minutesText(seconds?: number | null): string {
  return tr("%lld min", Math.round((seconds ?? 0) / 60));
}
