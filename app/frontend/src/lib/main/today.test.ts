import { describe, expect, it } from "vitest";
import { hoursAndMinutes, processingQueue, recentCaptures, summariesWaiting, weekStart, weekStats, type TodayMeeting } from "./today";

const at = (day: number, hour = 9) => new Date(2026, 11, day, hour).toISOString();
const meeting = (id: number, changes: Partial<TodayMeeting> = {}): TodayMeeting => ({
  id,
  title: `M${id}`,
  kind: "meeting",
  status: "ready",
  startedAt: at(10),
  ...changes,
});

describe("the processing queue", () => {
  it.each([
    ["nothing processing", [meeting(1), meeting(2)], null, null],
    ["the program's meeting while still ready", [meeting(1), meeting(2)], 2, [2, 0]],
    ["the program's meeting among others", [meeting(1, { status: "processing" }), meeting(2), meeting(3, { status: "processing" })], 2, [2, 2]],
    ["the last processing one when the program names none", [meeting(1, { status: "processing" }), meeting(3, { status: "processing" })], null, [3, 1]],
  ])("%s", (_, meetings, processingId, expected) => {
    const queue = processingQueue(meetings, processingId);
    expect(queue ? [queue.current.id, queue.waiting] : null).toEqual(expected);
  });
});

describe("recent captures", () => {
  const now = new Date(2026, 11, 18, 12, 0).getTime();
  it("merges meetings and dictations newest first, at most six, nothing from the future", () => {
    const meetings = [
      meeting(1, { startedAt: new Date(now + 61_000).toISOString() }),
      meeting(2, { startedAt: new Date(now + 59_000).toISOString() }),
      ...[3, 4, 5, 6, 7].map((id) => meeting(id, { startedAt: at(id) })),
    ];
    const history = [
      { id: "a", text: "x", startedAt: at(17) },
      { id: "b", text: "y", startedAt: null },
    ];
    expect(recentCaptures(meetings, history, now).map((item) => item.key)).toEqual(["m2", "da", "m7", "m6", "m5", "m4"]);
  });
});

describe("summaries waiting for the built-in model", () => {
  it("counts only ready meetings whose summary step waits without an error", () => {
    const meetings = [
      meeting(1, { processingStage: "summarizing" }),
      meeting(2, { processingStage: "summarizing", processingError: "boom" }),
      meeting(3, { processingStage: "summarizing", status: "processing" }),
      meeting(4, { processingStage: "summarizing", kind: "note" }),
      meeting(5, { processingStage: "transcribing" }),
    ];
    expect(summariesWaiting(meetings).map((entry) => entry.id)).toEqual([1]);
  });
});

describe("this week", () => {
  // Friday, December 18, 2026; the week began on Monday the 14th.
  const now = new Date(2026, 11, 18, 12, 0).getTime();
  it("starts on Monday at midnight, also on a Sunday", () => {
    expect(weekStart(now)).toBe(new Date(2026, 11, 14).getTime());
    expect(weekStart(new Date(2026, 11, 20, 23, 0).getTime())).toBe(new Date(2026, 11, 14).getTime());
    expect(weekStart(new Date(2026, 11, 14, 0, 0).getTime())).toBe(new Date(2026, 11, 14).getTime());
  });

  it("counts this week's meetings and their length, not notes or last week", () => {
    const meetings = [
      meeting(1, { startedAt: new Date(2026, 11, 14, 0, 0).toISOString(), durationSeconds: 1800 }),
      meeting(2, { startedAt: at(17), durationSeconds: 2100 }),
      meeting(3, { startedAt: at(17), durationSeconds: null }),
      meeting(4, { startedAt: at(17), kind: "note", durationSeconds: 600 }),
      meeting(5, { startedAt: new Date(2026, 11, 13, 23, 59).toISOString(), durationSeconds: 600 }),
    ];
    expect(weekStats(meetings, now)).toEqual({ count: 3, seconds: 3900 });
  });

  it.each([
    [0, "0:00"],
    [29, "0:00"],
    [30, "0:01"],
    [3900, "1:05"],
    [36_000, "10:00"],
  ])("%d seconds read %s", (seconds, text) => {
    expect(hoursAndMinutes(seconds)).toBe(text);
  });
});
