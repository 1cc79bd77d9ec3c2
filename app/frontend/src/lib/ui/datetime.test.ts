import { afterAll, afterEach, describe, expect, it, vi } from "vitest";
import { translator } from "../i18n/translate.svelte";
import { clockSince, dateAtTime, dayStart, daysAgo, duration, minutesText, relativeDay, shortDate, timeOfDay } from "./datetime";

// Node.js reads TZ anew on every assignment.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const originalZone = env.TZ;
afterAll(() => {
  env.TZ = originalZone;
});
afterEach(() => {
  vi.restoreAllMocks();
  translator.setLanguage("en");
});

function english() {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(["en-US"]);
  translator.setLanguage("en");
}

// Node.js takes a new TZ at once; every calendar rule must hold in each
// zone, including one south of the equator and one without clock changes.
const zones = [
  // zone, a spring-forward day and a fall-back day (year, month index, day)
  ["Europe/Berlin", [2026, 2, 29], [2026, 9, 25]],
  ["America/New_York", [2026, 2, 8], [2026, 10, 1]],
  ["Australia/Sydney", [2026, 9, 4], [2026, 3, 5]],
  ["Asia/Kolkata", [2026, 2, 29], [2026, 9, 25]],
] as const;

describe.each(zones)("calendar texts in %s", (zone, springDay, fallDay) => {
  const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m, d, h, min).getTime();

  it("count days between local midnights across clock changes", () => {
    env.TZ = zone;
    for (const [y, m, d] of [springDay, fallDay]) {
      // From late on the day before the change to late on the day itself, and on to the next day.
      expect(daysAgo(local(y, m, d - 1, 23, 59), local(y, m, d, 23, 30))).toBe(1);
      expect(daysAgo(local(y, m, d - 1, 12), local(y, m, d + 1, 0, 1))).toBe(2);
      expect(daysAgo(local(y, m, d, 23, 59), local(y, m, d, 0, 1))).toBe(0);
      const start = new Date(dayStart(local(y, m, d, 15, 45)));
      expect([start.getFullYear(), start.getMonth(), start.getDate(), start.getHours(), start.getMinutes()]).toEqual([y, m, d, 0, 0]);
    }
  });

  it("name the day relative to the reference", () => {
    env.TZ = zone;
    english();
    const [y, m, d] = springDay;
    const now = local(y, m, d, 0, 1);
    expect(relativeDay(local(y, m, d - 1, 23, 59), now)).toBe("Yesterday");
    expect(relativeDay(local(y, m, d, 9, 5), now)).toBe("9:05 AM");
    expect(relativeDay(local(y, m, d + 1, 14, 30), now)).toBe("2:30 PM");
    const sixBack = new Date(local(y, m, d - 6, 10));
    expect(relativeDay(sixBack, now)).toBe(new Intl.DateTimeFormat("en-US", { weekday: "long" }).format(sixBack));
    expect(relativeDay(local(y, m, d - 7, 10), now)).toMatch(/^[A-Z][a-z]{2} \d{1,2}$/);
    expect(relativeDay(local(y - 1, m, d, 10), now)).toMatch(/^[A-Z][a-z]{2} \d{1,2}, 2025$/);
  });
});

describe("locale texts", () => {
  it("write times and dates in English and German", () => {
    env.TZ = "Europe/Berlin";
    const morning = new Date(2026, 2, 2, 9, 5).getTime();
    english();
    expect([timeOfDay(morning), shortDate(morning), dateAtTime(morning)]).toEqual([
      "9:05 AM",
      "Mar 2, 2026",
      "Mar 2, 2026 at 9:05 AM",
    ]);
    translator.setLanguage("de");
    expect([timeOfDay(morning), shortDate(morning), dateAtTime(morning)]).toEqual([
      "09:05",
      "2. März 2026",
      "2. März 2026 um 09:05",
    ]);
    const now = new Date(2026, 2, 3, 8).getTime();
    expect(relativeDay(morning, now)).toBe("Gestern");
    expect(relativeDay(new Date(2026, 0, 20).getTime(), now)).toBe("20. Jan.");
  });

  it("use the formatting locale's wall clock, not UTC", () => {
    env.TZ = "America/New_York";
    english();
    // 02:30 UTC on the 2nd is the evening of the 1st in New York.
    expect(timeOfDay(Date.UTC(2026, 2, 2, 2, 30))).toBe("9:30 PM");
    expect(shortDate(Date.UTC(2026, 2, 2, 2, 30))).toBe("Mar 1, 2026");
  });
});

describe("lengths", () => {
  it.each([
    [0, "00:00", "00:00"],
    [59_999, "00:59", "00:59"],
    [3_600_000, "60:00", "1:00:00"],
    [(2 * 3600 + 5 * 60 + 9) * 1000, "125:09", "2:05:09"],
    [36_000_000 + 1500, "600:01", "10:00:01"],
    [-5000, "00:00", "00:00"],
  ])("%d ms runs as %s on the clock and lasts %s", (length, clock, lasting) => {
    expect(clockSince(1_000_000, 1_000_000 + length)).toBe(clock);
    expect(duration(length)).toBe(lasting);
  });

  it.each([
    [89, "1 min"],
    [90, "2 min"],
    [29, "0 min"],
    [undefined, "0 min"],
    [3600, "60 min"],
  ])("%s seconds read %s", (seconds, text) => {
    english();
    expect(minutesText(seconds)).toBe(text);
  });
});
