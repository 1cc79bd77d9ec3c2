import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { previewEventBus, previewInvoke, resetPreviewState } from "./backend";

type Detail = { segments: Array<{ id: number; text: string; startMs: number; endMs: number; words: unknown[] | null }> };

const detail = async (meetingId: number) => (await previewInvoke("get_meeting_detail", { meetingId })) as Detail;

beforeEach(() => {
  resetPreviewState(new Date("2026-03-02T12:00:00"));
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  history.replaceState(null, "", "/");
});

// Runs a call to its end under the fake clock.
async function settle<T>(pending: Promise<T>): Promise<T> {
  const outcome = pending.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
  await vi.runAllTimersAsync();
  const result = await outcome;
  if ("error" in result) throw result.error;
  return result.value;
}

describe("splitting a segment", () => {
  it.each([0, -1, 11, 12, 2.5, "x"])("before word %j answers null and changes nothing", async (beforeToken) => {
    const before = await settle(detail(1));
    const first = before.segments[0]!;
    expect(await settle(previewInvoke("split_segment", { segmentId: first.id, beforeToken }))).toBeNull();
    expect(await settle(detail(1))).toEqual(before);
  });

  it("cuts between the two words where the timings match and inserts the tail after it", async () => {
    const before = await settle(detail(1));
    const first = before.segments[0]!;
    const words = first.words as Array<{ startMs: number; endMs: number }>;
    const id = await settle(previewInvoke("split_segment", { segmentId: first.id, beforeToken: 3 }));
    const after = await settle(detail(1));
    expect(after.segments.length).toBe(before.segments.length + 1);
    const [head, tail] = after.segments;
    const cut = Math.round((words[2]!.endMs + words[3]!.startMs) / 2);
    expect([head!.text, head!.endMs, tail!.id, tail!.text, tail!.startMs, tail!.endMs]).toEqual([
      "Good morning, let's",
      cut,
      id,
      "go through the roadmap for the next release.",
      cut,
      first.endMs,
    ]);
  });

  it("shares the time out by characters without word timings", async () => {
    const first = (await settle(detail(2))).segments[0]!;
    expect(first.words).toBeNull();
    await settle(previewInvoke("split_segment", { segmentId: first.id, beforeToken: 1 }));
    const [head, tail] = (await settle(detail(2))).segments;
    // "Welcome" and its space, of the text and one more.
    const expected = first.startMs + Math.round(((first.endMs - first.startMs) * 8) / (first.text.length + 1));
    expect([head!.text, head!.endMs, tail!.startMs]).toEqual(["Welcome", expected, expected]);
  });

  it("refuses an unknown meeting with norv's text", async () => {
    await expect(settle(detail(404))).rejects.toBe("Meeting not found");
  });
});

describe("updates", () => {
  it("download reports thirteen steps to the whole size when an update is offered", async () => {
    history.replaceState(null, "", "/?update=available");
    const progress: Array<{ downloaded: number; total: number }> = [];
    const stop = await previewEventBus.listen("brund://update-progress", (payload) => progress.push(payload as never));
    expect(await settle(previewInvoke("check_for_updates"))).toMatchObject({ version: "0.99.0" });
    expect(await settle(previewInvoke("download_update"))).toBe("0.99.0");
    stop();
    expect(progress.length).toBe(13);
    expect(progress[0]).toEqual({ downloaded: 0, total: 96 * 1024 * 1024 });
    expect(progress[12]).toEqual({ downloaded: 96 * 1024 * 1024, total: 96 * 1024 * 1024 });
  });

  it.each([
    ["", "check_for_updates", "You have the latest version."],
    ["", "download_update", new Error("No update available.")],
    ["?update=available", "install_update", new Error("Download the update first.")],
    ["?update=available&updateFail=check", "check_for_updates", new Error("The update check failed (preview).")],
  ])("with %j, %s answers %j", async (search, command, expected) => {
    history.replaceState(null, "", "/" + search);
    const outcome = settle(previewInvoke(command));
    if (expected instanceof Error) await expect(outcome).rejects.toBe(expected.message);
    else await expect(outcome).resolves.toBe(expected);
  });
});

describe("dictation", () => {
  it("starts hands-free, then transcribes with a live text and is inserted after 300 ms", async () => {
    const texts: unknown[] = [];
    const states: string[] = [];
    const stops = [
      await previewEventBus.listen("norv://dictation", (payload) => texts.push(payload)),
      await previewEventBus.listen("norv://snapshot", (payload) => states.push((payload as { dictation: { phase: string } }).dictation.phase)),
    ];
    await settle(previewInvoke("toggle_dictation"));
    const second = previewInvoke("toggle_dictation");
    await vi.advanceTimersByTimeAsync(10);
    await second;
    expect(states).toEqual(["recording", "transcribing"]);
    await vi.advanceTimersByTimeAsync(300);
    stops.forEach((stop) => stop());
    expect(states).toEqual(["recording", "transcribing", "inserted"]);
    expect(texts).toEqual([{ committed: "Das ist ein diktierter Beispielsatz.", volatile: "" }]);
  });
});

describe("console-only commands", () => {
  it.each(["toggle_task_panel", "open_privacy_settings", "set_secret", "quit_app"])("%s answers nothing after a [mock] line", async (command) => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    await expect(settle(previewInvoke(command, { a: 1 }))).resolves.toBeUndefined();
    expect(info.mock.calls).toEqual([["[mock] " + command, { a: 1 }]]);
    info.mockRestore();
  });
});

describe("asking a meeting", () => {
  it("streams the answer word by word every 30 ms, then ends with the answer it also returns", async () => {
    const events: Array<{ delta: string; done: boolean; answer: unknown }> = [];
    const stop = await previewEventBus.listen("norv://ask-stream", (payload) => events.push(payload as never));
    const asking = previewInvoke("ask_streaming", { requestId: "r1", meetingId: 1, question: "What?", history: [] });
    await vi.advanceTimersByTimeAsync(10 + 30);
    expect(events.length).toBe(1);
    await vi.advanceTimersByTimeAsync(30);
    expect(events.length).toBe(2);
    const answer = await settle(asking);
    stop();
    const last = events.at(-1)!;
    expect(last.done).toBe(true);
    expect(last.answer).toEqual(answer);
    expect(events.slice(0, -1).map((e) => e.delta).join("")).toBe((answer as { answer: string }).answer);
    // The first line's 65 characters last less than the 4 s floor; 800 ms lie between lines.
    expect((answer as { sources: Array<{ startMs: number }> }).sources.map((s) => s.startMs)).toEqual([0, 4800]);
  });
});

describe("companion pairing", () => {
  it("turns a new pairing active after 5 s and tells the page", async () => {
    let told = 0;
    const stop = await previewEventBus.listen("norv://companion", () => ++told);
    const start = (await settle(previewInvoke("companion_start_pairing"))) as { id: string };
    expect(start.id).toMatch(/^[0-9a-f]{32}$/);
    const state = async () =>
      ((await settle(previewInvoke("companion_status"))) as { pairings: Array<{ id: string; state: string }> }).pairings.find(
        (p) => p.id === start.id,
      )?.state;
    expect(await state()).toBe("active");
    stop();
    expect(told).toBe(1);
  });
});

describe("transcript edits", () => {
  it("gives new segments fresh ids, sorts them and names the speakers it creates", async () => {
    const before = (await settle(detail(3))).segments;
    const edited = [
      { ...before[1]!, startMs: 50_000 },
      { ...before[0]!, id: 0, speakerLabel: "others_7", text: "A new line." },
      { ...before[0]!, id: -1, speakerLabel: "me", startMs: 60_000, text: "Another." },
    ];
    await settle(previewInvoke("apply_transcript_edit", { meetingId: 3, original: before, edited }));
    const after = (await settle(previewInvoke("get_meeting_detail", { meetingId: 3 }))) as Detail & {
      speakers: Array<{ label: string; displayName: string }>;
    };
    const freshId = Math.max(...after.segments.map((s) => s.id));
    expect(after.segments.map((s) => [s.startMs, s.text])).toEqual([
      [0, "A new line."],
      [50_000, before[1]!.text],
      [60_000, "Another."],
    ]);
    expect(after.segments[0]!.id).toBe(freshId - 1);
    expect(after.speakers.map((s) => [s.label, s.displayName])).toEqual([
      ["me", "Alex Morgan"],
      ["others_1", "Sam Lee"],
      ["others_7", "Speaker 7"],
    ]);
  });

  it("re-transcribing shows processing for 2.5 s, then ready", async () => {
    const statuses: string[] = [];
    const stop = await previewEventBus.listen("norv://snapshot", (payload) =>
      statuses.push((payload as { meetings: Array<{ id: number; status: string }> }).meetings.find((m) => m.id === 2)!.status),
    );
    const asking = previewInvoke("regenerate_transcript", { meetingId: 2, engine: "parakeet" });
    await vi.advanceTimersByTimeAsync(10);
    await asking;
    await vi.advanceTimersByTimeAsync(2499);
    expect(statuses).toEqual(["processing"]);
    await vi.advanceTimersByTimeAsync(1);
    stop();
    expect(statuses).toEqual(["processing", "ready"]);
  });
});

describe("the snapshot's project tree", () => {
  it("puts the first two meetings into the first project and the other meetings, not the note, into the inbox", async () => {
    const snapshot = (await settle(previewInvoke("get_snapshot"))) as {
      projectTree: { inbox: Array<{ title: string }>; firms: Array<{ color: string; projects: Array<{ meetings: Array<{ title: string }> }> }> };
    };
    const tree = snapshot.projectTree;
    expect(tree.firms.map((f) => f.color)).toEqual(["#C2A05A", "#6FA8A0"]);
    expect(tree.firms[0]!.projects[0]!.meetings.map((m) => m.title).sort()).toEqual(["Website relaunch kickoff", "Weekly product sync"]);
    expect(tree.inbox.map((m) => m.title)).not.toContain("Call the printer about the flyer proofs");
    expect(tree.inbox.length).toBe(5);
  });
});

describe("meeting files and context", () => {
  it("gives the first meeting its tracks, clips, screenshots and context; others have none", async () => {
    const first = (await settle(previewInvoke("get_meeting_detail", { meetingId: 1 }))) as Record<string, unknown> & {
      speakers: Array<{ clipPath: string }>;
      contextItems: Array<{ id: number; kind: string }>;
    };
    expect([first.hasAudio, first.canRediarize, first.meTrackPath]).toEqual([
      true,
      true,
      "/mock/norv/meetings/00000000-0000-4000-8000-000000000001/me.wav",
    ]);
    expect((first.screenshots as Array<{ id: number }>).map((s) => s.id)).toEqual([500, 501]);
    expect(first.contextItems.map((i) => [i.id, i.kind])).toEqual([[600, "text"], [601, "chat"], [602, "link"], [603, "file"]]);
    expect(first.speakers.every((s) => s.clipPath.endsWith(".wav"))).toBe(true);
    const second = (await settle(previewInvoke("get_meeting_detail", { meetingId: 2 }))) as Record<string, unknown>;
    expect([second.hasAudio, second.meTrackPath, second.recordingDirectory]).toEqual([false, null, null]);
  });

  it.each([
    ["https://example.com/a?b=1", "link"],
    ["  see https://example.com and more ", "text"],
    ["ftp://example.com", "text"],
  ])("a shared %j becomes a %s item", async (text, kind) => {
    await settle(previewInvoke("add_finished_meeting_context_text", { meetingId: 2, text }));
    const detail = (await settle(previewInvoke("get_meeting_detail", { meetingId: 2 }))) as {
      contextItems: Array<{ kind: string; timestampMs: number }>;
    };
    expect(detail.contextItems.map((i) => [i.kind, i.timestampMs])).toEqual([[kind, 40 * 60_000]]);
  });

  it("refuses an empty text", async () => {
    await expect(settle(previewInvoke("add_finished_meeting_context_text", { meetingId: 2, text: "  " }))).rejects.toBe(
      "The shared text is empty.",
    );
  });
});

describe("dictation history, webhooks and people", () => {
  it("keeps the dictation history out of the snapshot until the setting turns it on", async () => {
    const history = async () =>
      ((await settle(previewInvoke("get_snapshot"))) as { dictation: { history: Array<{ text: string }> } }).dictation.history;
    expect(await history()).toEqual([]);
    await settle(previewInvoke("update_settings", { settings: { keepDictationHistory: true } }));
    expect((await history()).length).toBe(3);
    await settle(previewInvoke("toggle_dictation"));
    await settle(previewInvoke("toggle_dictation"));
    expect((await history()).map((entry) => entry.text)[0]).toBe("Das ist ein diktierter Beispielsatz.");
    expect(await settle(previewInvoke("delete_all_dictations"))).toBe(4);
    expect(await history()).toEqual([]);
  });

  it("sends one delivered sample per subscribed event and keeps or removes the secret as asked", async () => {
    const id = (await settle(
      previewInvoke("save_webhook", {
        webhook: { id: null, name: "CRM", url: "https://example.com/hook", events: ["meeting_completed", "task_created"],
          retryAttempts: 3, timeoutMs: 5000, enabled: true, secret: "s3cret" },
      }),
    )) as string;
    expect(await settle(previewInvoke("send_webhook_samples", { id }))).toBe(2);
    const deliveries = (await settle(previewInvoke("list_webhook_deliveries", { id }))) as Array<{ event: string; status: string; payload: string }>;
    expect(deliveries.map((d) => [d.event, d.status])).toEqual([["meeting_completed", "delivered"], ["task_created", "delivered"]]);
    expect(JSON.parse(deliveries[0]!.payload).event).toBe("meeting_completed");
    expect(deliveries[0]!.payload).toContain("\n  ");
    const secretAfter = async (secret: string | null) => {
      await settle(previewInvoke("save_webhook", { webhook: { id, name: "CRM", url: "https://example.com/hook", events: [], secret } }));
      return ((await settle(previewInvoke("list_webhooks"))) as Array<{ hasSecret: boolean }>)[0]!.hasSecret;
    };
    expect([await secretAfter(null), await secretAfter(""), await secretAfter(null), await secretAfter("new")]).toEqual([
      true, false, false, true,
    ]);
  });

  it("builds a person's dossier from the meetings their voice is linked to", async () => {
    const dossier = (await settle(previewInvoke("load_dossier", { personId: 2 }))) as {
      meetings: Array<{ id: number }>;
      openTasks: Array<{ text: string }>;
      hasVoiceprint: boolean;
      speakerLabelByMeeting: Record<string, string>;
    };
    expect(dossier.openTasks.map((t) => t.text)).toEqual(["Fix the two calendar sync bugs"]);
    expect(dossier.hasVoiceprint).toBe(true);
    expect(dossier.speakerLabelByMeeting["1"]).toBe("others_1");
    // The third person's voice profile starts reset.
    expect(((await settle(previewInvoke("load_dossier", { personId: 3 }))) as { hasVoiceprint: boolean }).hasVoiceprint).toBe(false);
    expect(await settle(previewInvoke("load_dossier", { personId: 99 }))).toBeNull();
  });
});

describe("suite actions", () => {
  it.each([
    ["", "quav.knock", { outcome: "done", app: "quav", line: null }],
    ["", "wesk.stopAllTimers", { outcome: "done", app: "wesk", line: "Stop all timers: done." }],
    ["?suite=timerRunning", "wesk.startTimer", { outcome: "timerRunning", app: "wesk", line: null }],
    ["", "wesk.startTimer", { outcome: "done", app: "wesk", line: "Start a timer for Website relaunch: done." }],
    ["", "sorle.nothing", { outcome: "unknownAction", app: "core", line: null }],
  ])("with %j, %s answers %j", async (search, actionId, outcome) => {
    history.replaceState(null, "", "/" + search);
    expect(await settle(previewInvoke("invoke_suite_action", { actionId, paramsJson: "{}" }))).toEqual(outcome);
  });

  it("resolves a sentence into one task intent, and an empty one into none", async () => {
    const intents = (await settle(previewInvoke("resolve_sentence", { sentence: " Call Robin " }))) as Array<{ params: unknown }>;
    expect(intents.map((i) => i.params)).toEqual([{ text: "Call Robin" }]);
    expect(await settle(previewInvoke("resolve_sentence", { sentence: "  " }))).toEqual([]);
  });
});

describe("summaries", () => {
  it("each demo meeting has a Markdown summary with sections, which an edit replaces", async () => {
    const markdown = async () => (await settle(previewInvoke("meeting_markdown", { meetingId: 3 }))) as string;
    const text = await markdown();
    expect(text.startsWith("# Client call\n\n## Overview")).toBe(true);
    expect(text).toContain("## Decisions and tasks\n\n- [ ] Send the offer with the team discount");
    await settle(previewInvoke("update_summary_markdown", { meetingId: 3, markdown: "## New" }));
    expect(await markdown()).toBe("# Client call\n\n## New");
  });
});

describe("plain edits", () => {
  type Snap = { people: Array<{ id: number; name: string; isMe: boolean }>; openTaskCount: number; meetings: unknown[] };
  const snapshot = async () => (await settle(previewInvoke("get_snapshot"))) as Snap;

  it.each([
    ["set_me", { personId: 2 }, (s: Snap) => s.people.filter((p) => p.isMe).map((p) => p.id), [2]],
    ["rename_person", { personId: 3, name: "Robin P." }, (s: Snap) => s.people[2]!.name, "Robin P."],
    ["delete_person", { personId: 3 }, (s: Snap) => s.people.length, 2],
    ["add_own_task", { text: "Book the room", assignee: null, projectId: null }, (s: Snap) => s.openTaskCount, 6],
    ["set_tasks_archived", { ids: [100, 101], archived: true }, (s: Snap) => s.openTaskCount, 3],
    ["toggle_action_item", { id: 100, done: true }, (s: Snap) => s.openTaskCount, 4],
    ["delete_meetings", { meetingIds: [1, 2, 404] }, (s: Snap) => s.meetings.length, 6],
  ])("%s with %j", async (command, args, read, expected) => {
    await settle(previewInvoke(command, args));
    expect(read(await snapshot())).toEqual(expected);
  });

  it.each([
    ["rename_person", { personId: 99, name: "x" }, "Person not found"],
    ["update_action_item", { id: 1, text: "x", assignee: null }, "Task not found"],
    ["update_segment_text", { segmentId: 1, text: "x" }, "Segment not found"],
    ["rename_speaker", { meetingId: 99, label: "me", name: "x" }, "Meeting not found"],
  ])("%s of something unknown is refused with %j", async (command, args, text) => {
    await expect(settle(previewInvoke(command, args))).rejects.toBe(text);
  });
});
