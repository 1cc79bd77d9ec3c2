import { describe, expect, it } from "vitest";
import { effectiveAccelerator, normalizeAccelerator } from "../settings/accelerators";
import { captureCaps } from "./accelerator";
import {
  captureCardDisabled,
  entryMeta,
  entryProcessing,
  lastDictationShown,
  modelNotice,
  panelStatus,
  recentEntries,
  recordButtonDisabled,
  recordButtonLabel,
  type TraySnapshot,
} from "./panel";

const now = new Date("2026-03-04T15:00:00").getTime();
const local = (text: string) => new Date(text).toISOString();

describe("the panel's status", () => {
  it.each<[string, TraySnapshot, ReturnType<typeof panelStatus>]>([
    ["recording shows norv's text even with a note running",
      { recording: { state: "recording" }, quickNote: { active: true }, statusText: "Recording" },
      { status: "Recording", live: true, motion: "recording" }],
    ["a note", { recording: { state: "idle" }, quickNote: { active: true }, dictation: { active: true }, statusText: "Ready" },
      { status: "Note running", live: true, motion: "recording" }],
    ["a dictation", { dictation: { active: true }, statusText: "Ready" }, { status: "Dictation running", live: true, motion: "recording" }],
    ["idle", { statusText: "Ready", processingMeetingId: null }, { status: "Ready", live: false, motion: "idle" }],
    ["summarizing", { statusText: "Summarizing…", processingMeetingId: 4, meetings: [{ id: 4, title: "", kind: "meeting", startedAt: "", processingStage: "summarizing" }] },
      { status: "Summarizing…", live: false, motion: "summarizing" }],
    ["any other stage transcribes", { statusText: "x", processingMeetingId: 9, meetings: [] }, { status: "x", live: false, motion: "transcribing" }],
  ])("%s", (_name, snapshot, expected) => {
    expect(panelStatus(snapshot)).toEqual(expected);
  });
});

describe("the record button and the capture cards", () => {
  it.each<[string, TraySnapshot, string, boolean, boolean, boolean]>([
    // name, snapshot, label, record disabled, note card disabled, dictation card disabled
    ["mic only", { capabilities: { systemAudio: false } }, "Record meeting · mic only", false, false, false],
    ["recording, mic only", { recording: { state: "recording" }, capabilities: { systemAudio: false } }, "Stop recording", false, true, true],
    ["stopping", { recording: { state: "stopping" } }, "Finishing…", true, true, true],
    ["a note running", { quickNote: { active: true } }, "Record meeting", true, false, true],
    ["a held dictation", { dictation: { active: true, locked: false } }, "Record meeting", true, true, true],
    ["a hands-free dictation", { dictation: { active: true, locked: true } }, "Record meeting", true, true, false],
    ["onboarding first", { isCaptureBlockedByOnboarding: true }, "Record meeting", true, true, true],
  ])("%s", (_name, snapshot, label, recordOff, noteOff, dictationOff) => {
    expect(recordButtonLabel(snapshot)).toBe(label);
    expect(recordButtonDisabled(snapshot)).toBe(recordOff);
    expect(captureCardDisabled("note", snapshot)).toBe(noteOff);
    expect(captureCardDisabled("dictation", snapshot)).toBe(dictationOff);
  });
});

describe("the model notice", () => {
  it.each<[string, TraySnapshot["model"], string, ReturnType<typeof modelNotice>]>([
    ["a download under way", { isPreparing: true, downloadProgress: 0.426 }, "parakeet",
      { kind: "progress", progress: 0.426, valueText: "43 % · you can record already" }],
    ["a finished download still preparing", { isPreparing: true, downloadProgress: 1 }, "parakeet", { kind: "loading" }],
    ["loading without progress", { isPreparing: true, downloadProgress: null }, "cloudOpenAI", { kind: "loading" }],
    ["offline", { isPreparing: false, isDownloaded: false, downloadError: { offline: true } }, "whisper", { kind: "failed", reason: "No connection" }],
    ["failed", { isPreparing: false, isDownloaded: false, downloadError: { offline: false } }, "parakeet", { kind: "failed", reason: "Download failed" }],
    ["a cloud engine needs no model", { isPreparing: false, isDownloaded: false, downloadError: { offline: true } }, "cloudOpenAI", null],
    ["ready", { isPreparing: false, isDownloaded: true, downloadError: null }, "parakeet", null],
  ])("%s", (_name, model, engine, expected) => {
    expect(modelNotice({ model, settings: { transcriptionEngine: engine } })).toEqual(expected);
  });
});

describe("the recent captures", () => {
  const meeting = (id: number, startedAt: string, extra: object = {}) => ({ id, kind: "meeting", title: `M${id}`, startedAt: local(startedAt), ...extra });

  it("lists the six newest, dictations among them, and leaves out entries over a minute ahead", () => {
    const snapshot: TraySnapshot = {
      meetings: [
        meeting(1, "2026-03-04T09:00"), meeting(2, "2026-03-04T10:00"), meeting(3, "2026-03-04T11:00"),
        meeting(4, "2026-03-04T12:00"), meeting(5, "2026-03-04T15:05"), { ...meeting(6, "2026-03-04T13:00"), kind: "note" },
      ],
      dictation: { history: [{ id: "d-1", text: "Hallo", startedAt: local("2026-03-04T14:00") }, { id: "d-2", text: "Alt" }] },
    };
    expect(recentEntries(snapshot, now).map((entry) => [entry.key, entry.kind, entry.title])).toEqual([
      ["dd-1", "dictation", "Hallo"], ["m6", "note", "M6"], ["m4", "meeting", "M4"],
      ["m3", "meeting", "M3"], ["m2", "meeting", "M2"], ["m1", "meeting", "M1"],
    ]);
  });

  it.each([
    ["a short meeting counts one minute", meeting(1, "2026-03-04T14:10", { durationSeconds: 20, status: "ready" }), null, "Meeting · 2:10 PM · 1 min"],
    ["a missing duration also", meeting(1, "2026-03-04T14:10", { status: "ready" }), null, "Meeting · 2:10 PM · 1 min"],
    ["a long one is rounded", meeting(1, "2026-03-03T09:00", { durationSeconds: 1770, status: "ready" }), null, "Meeting · Yesterday · 30 min"],
    ["a failed one", meeting(1, "2026-03-04T14:10", { status: "failed" }), null, "Meeting · 2:10 PM · ⚠ Processing failed"],
    ["one being processed", meeting(7, "2026-03-04T14:10", { status: "ready" }), 7, "Transcribing…"],
    ["a processing note keeps its kind and day", { ...meeting(8, "2026-03-04T14:10", { status: "processing" }), kind: "note" }, null, "Note · 2:10 PM"],
  ])("%s", (_name, entryMeeting, processing, meta) => {
    const [entry] = recentEntries({ meetings: [entryMeeting] }, now);
    expect(entryMeta(entry!, processing, now)).toBe(meta);
    expect(entryProcessing(entry!, processing)).toBe(meta === "Transcribing…" || entryMeeting.kind === "note");
  });

  it("gives a dictation its kind and day and never the processing bars", () => {
    const [entry] = recentEntries({ dictation: { history: [{ id: "d", text: "x", startedAt: local("2026-03-01T10:00") }] } }, now);
    expect(entryMeta(entry!, null, now)).toBe("Dictation · Sunday");
    expect(entryProcessing(entry!, null)).toBe(false);
  });

  it("shows the last dictation row only without a kept history", () => {
    const base = { enableDictation: true, keepDictationHistory: false };
    expect(lastDictationShown({ settings: base, dictation: { hasLast: true } })).toBe(true);
    expect(lastDictationShown({ settings: { ...base, keepDictationHistory: true }, dictation: { hasLast: true } })).toBe(false);
    expect(lastDictationShown({ settings: { ...base, enableDictation: false }, dictation: { hasLast: true } })).toBe(false);
    expect(lastDictationShown({ settings: base, dictation: { hasLast: false } })).toBe(false);
  });
});

describe("the key caps of a capture card", () => {
  it.each([
    ["strg + umschalt + a", "Ctrl+Shift+A"],
    ["Num+5", "Num5"],
    ["cmd+pgup", "Super+PageUp"],
    ["shift+alt+ctrl+Leertaste", "Ctrl+Alt+Shift+Space"],
    ["Ctrl+A+B", null],
    ["Ctrl+", null],
    ["Num+X", null],
    ["Ctrl+Alt", null],
  ])("%s normalises to %s", (text, expected) => {
    expect(normalizeAccelerator(text)).toBe(expected);
  });

  it.each([
    ["the portal's first trigger, normalised", { status: "activePortal", trigger: "alt+ctrl+n, Ctrl+Alt+Shift+N" }, "Ctrl+Alt+Y", ["Ctrl", "Alt", "N"]],
    ["a portal trigger it cannot normalise, as written", { status: "activePortal", trigger: "Press Fn twice" }, "Ctrl+Alt+N", ["Press Fn twice"]],
    ["a portal without a trigger: none", { status: "activePortal", trigger: null }, "Ctrl+Alt+N", []],
    ["otherwise the setting", { status: "active", trigger: "Ctrl+Q" }, "Super+D", ["Super", "D"]],
    ["or the default", { status: "unavailable" }, "", ["Ctrl", "Alt", "X"]],
  ])("%s", (_name, hotkey, setting, caps) => {
    expect(captureCaps("dictation", hotkey, setting)).toEqual(caps);
  });

  it("answers the setting whenever the portal did not bind", () => {
    expect(effectiveAccelerator({ status: "pending", trigger: "Ctrl+Q" }, "Ctrl+Alt+N")).toBe("Ctrl+Alt+N");
    expect(captureCaps("note", undefined, null)).toEqual(["Ctrl", "Alt", "N"]);
  });
});
