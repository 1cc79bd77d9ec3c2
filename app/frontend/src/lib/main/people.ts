// What the people page and a person's dossier derive: the list filter, the
// relative times and the voice sample's bars and gain.
import { formatLocale } from "../i18n/translate.svelte";

export interface PersonRow {
  id: number;
  name: string;
  isMe?: boolean;
  createdAt?: string | null;
}

export function matchingPeople<T extends PersonRow>(people: readonly T[], search: string): T[] {
  const wanted = search.trim().toLowerCase();
  return wanted === "" ? [...people] : people.filter((person) => person.name.toLowerCase().includes(wanted));
}

// Whole calendar months from the earlier to the later time.
function monthsBetween(earlier: Date, later: Date): number {
  let months = (later.getFullYear() - earlier.getFullYear()) * 12 + later.getMonth() - earlier.getMonth();
  const laterDay = later.getDate();
  const earlierDay = earlier.getDate();
  const laterClock = later.getHours() * 3_600_000 + later.getMinutes() * 60_000 + later.getSeconds() * 1000 + later.getMilliseconds();
  const earlierClock =
    earlier.getHours() * 3_600_000 + earlier.getMinutes() * 60_000 + earlier.getSeconds() * 1000 + earlier.getMilliseconds();
  if (laterDay < earlierDay || (laterDay === earlierDay && laterClock < earlierClock)) months -= 1;
  return months;
}

// "5 minutes ago", "yesterday", "last month", "in 2 days" in the locale's words.
export function relativeTime(time: number, now: number): string {
  const format = new Intl.RelativeTimeFormat(formatLocale(), { numeric: "auto" });
  const seconds = Math.trunc((time - now) / 1000);
  const size = Math.abs(seconds);
  const sign = seconds < 0 ? -1 : 1;
  if (size < 60) return format.format(seconds, "second");
  if (size < 3600) return format.format(Math.trunc(seconds / 60), "minute");
  if (size < 86_400) return format.format(Math.trunc(seconds / 3600), "hour");
  const [earlier, later] = time < now ? [new Date(time), new Date(now)] : [new Date(now), new Date(time)];
  const months = monthsBetween(earlier, later);
  if (months >= 12) return format.format(sign * Math.trunc(months / 12), "year");
  if (months >= 1) return format.format(sign * months, "month");
  const days = Math.trunc(size / 86_400);
  if (days >= 7) return format.format(sign * Math.trunc(days / 7), "week");
  return format.format(sign * days, "day");
}

export const barCount = 30;

// Each bar is its chunk's loudness against the loudest chunk.
export function voiceBars(samples: Float32Array): number[] {
  const size = Math.max(1, Math.floor(samples.length / barCount));
  const levels: number[] = [];
  for (let chunk = 0; chunk < barCount && chunk * size < samples.length; chunk++) {
    let sum = 0;
    const end = Math.min(samples.length, (chunk + 1) * size);
    for (let i = chunk * size; i < end; i++) sum += samples[i]! * samples[i]!;
    levels.push(Math.sqrt(sum / (end - chunk * size)));
  }
  const loudest = Math.max(0, ...levels);
  return levels.map((level) => 0.18 + 0.82 * (loudest > 0 ? level / loudest : 0));
}

// Quiet clips are lifted towards a common loudness, never clipped, at most eightfold.
export function voiceGain(samples: Float32Array): number {
  let sum = 0;
  let peak = 0;
  for (const sample of samples) {
    sum += sample * sample;
    peak = Math.max(peak, Math.abs(sample));
  }
  const rms = samples.length > 0 ? Math.sqrt(sum / samples.length) : 0;
  if (rms <= 0.0005 || peak <= 0) return 1;
  return Math.min(0.12 / rms, 0.97 / peak, 8);
}

export function clockText(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}
