import { afterEach, describe, expect, it } from "vitest";
import { contextFilePath, contextLink, joinPath, screenshotPath } from "./context";
import { attendeesOf, chatCopy, durationMinutes, followUpMail, hourlyRate, markdownCopy, processingProgressText, quoteSearch, resetProgressBaseline } from "./meeting";
import type { ActionItem, MeetingRecord } from "./types";

const meeting = (change: Partial<MeetingRecord> = {}): MeetingRecord => ({ id: 1, title: "Sync", startedAt: "2026-03-02T09:00:00Z", language: "en", ...change });
const item = (id: number, kind: string, text: string, assignee: string | null = null, done = false): ActionItem => ({ id, kind, text, assignee, done });

describe("follow-up mail", () => {
  it("without decisions and open tasks has the lead, an empty line and the empty text, in the meeting's language", () => {
    const english = followUpMail(meeting({ attendees: ["Anna", "bob@example.com"] }), [item(1, "task", "Done", null, true)], "Mar 2, 2026");
    expect(english.body).toBe("Quick follow-up on “Sync” (Mar 2, 2026).\n\nNo open items.\n");
    expect(english.link.startsWith("mailto:bob@example.com?subject=Follow-up%3A%20Sync&body=")).toBe(true);
    const german = followUpMail(meeting({ language: "Deutsch" }), [], "2. März 2026");
    expect(german.body).toBe("Kurzes Follow-up zu „Sync“ (2. März 2026).\n\nKeine offenen Punkte.\n");
    expect(german.link.startsWith("mailto:?subject=")).toBe(true);
  });

  it("lists decisions, then open tasks with assignees first by name", () => {
    const items = [
      item(1, "task", "No owner"),
      item(2, "task", "Second", "zoe"),
      item(3, "decision", " Ship it "),
      item(4, "task", "First", "Anna"),
      item(5, "task", "Also Anna", "anna"),
    ];
    expect(followUpMail(meeting(), items, "D").body).toBe(
      "Quick follow-up on “Sync” (D).\n\nDecisions\n- Ship it\n\nAction items\n- @Anna: First\n- @anna: Also Anna\n- @zoe: Second\n- No owner\n",
    );
    expect(chatCopy(meeting(), items)).toBe(
      "*Follow-up: Sync*\n\n*Decisions*\n• Ship it\n\n*Action items*\n• @Anna: First\n• @anna: Also Anna\n• @zoe: Second\n• No owner",
    );
    expect(markdownCopy(meeting(), null, [item(3, "decision", "Ship"), item(4, "task", "Go", "Anna", true)], "D")).toBe(
      "# Sync\nD\n\n## Summary\n_none_\n\n## Action Items\n- [ ] Decision: Ship\n- [x] Go (@Anna)\n",
    );
  });
});

describe("meeting facts", () => {
  it("attendees come from named speakers when the meeting has none", () => {
    const speakers = [
      { id: 1, label: "me", displayName: "Me", personId: null, clipPath: null },
      { id: 2, label: "others_1", displayName: "Speaker 1", personId: null, clipPath: null },
      { id: 3, label: "others_2", displayName: " Anna ", personId: null, clipPath: null },
      { id: 4, label: "others_3", displayName: "Anna", personId: null, clipPath: null },
    ];
    expect(attendeesOf(meeting(), speakers)).toEqual(["Anna"]);
    expect(attendeesOf(meeting({ attendees: ["X"] }), speakers)).toEqual(["X"]);
  });

  it.each([[20, 1], [0, null], [null, null], [150, 3]])("a duration of %s s shows %s min", (seconds, minutes) => {
    expect(durationMinutes(seconds)).toBe(minutes);
  });

  it("a quote search takes the first five words without quotation marks", () => {
    expect(quoteSearch("  „Let's ship the export next week, okay?“… ")).toBe("Let's ship the export next");
    expect(quoteSearch("«Done.»")).toBe("Done");
  });

  it.each([["140", 140], ["12,5", 12.5], ["  ", null], ["abc", null]])("the rate %j is %s", (text, rate) => expect(hourlyRate(text)).toBe(rate));
});

describe("processing progress", () => {
  afterEach(() => resetProgressBaseline());

  it("shows 99 % at most and no estimate during the first 10 seconds", () => {
    expect(processingProgressText(1, 0.2, 0)).toBe("20 %");
    expect(processingProgressText(1, 0.6, 9_000)).toBe("60 %");
    expect(processingProgressText(1, 0.999, 9_500)).toBe("99 %");
  });

  it("estimates the time left from the progress since the baseline", () => {
    processingProgressText(1, 0, 0);
    expect(processingProgressText(1, 0.5, 60_000)).toBe("50 % · about 1 min left");
    expect(processingProgressText(1, 0.9, 100_000)).toBe("90 % · less than a minute left");
    // A lower progress or another meeting sets a new baseline.
    expect(processingProgressText(2, 0.5, 200_000)).toBe("50 %");
    expect(processingProgressText(2, 0.4, 230_000)).toBe("40 %");
    expect(processingProgressText(null, null, 0)).toBeNull();
  });
});

describe("context paths", () => {
  const file = (relativePath: string) => ({ id: 1, kind: "file", timestampMs: 0, relativePath });
  it.each([
    ["context/a.pdf", "/m/1/context/a.pdf"],
    ["context/../secret", null],
    ["/context/a.pdf", null],
    ["other/a.pdf", null],
    ["context", null],
    ["context\\a.pdf", null],
    ["context/./a", null],
  ])("%s opens as %s", (relative, path) => expect(contextFilePath(file(relative), "/m/1/")).toBe(path));

  it("keeps Windows folders with their separator", () => {
    expect(joinPath("C:\\m\\1\\", "context/a.pdf")).toBe("C:\\m\\1\\context\\a.pdf");
    expect(screenshotPath("C:\\m\\1", { relativePath: "screenshots/5.png" })).toBe("C:\\m\\1\\screenshots\\5.png");
  });

  it.each([["https://a.example/x", true], ["http://a", true], ["javascript:alert(1)", false], ["file:///etc", false], ["not a url", false]])(
    "the link %s opens: %s",
    (link, opens) => expect(contextLink(link) !== null).toBe(opens),
  );
});
