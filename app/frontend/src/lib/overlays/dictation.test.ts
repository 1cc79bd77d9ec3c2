import { describe, expect, it } from "vitest";
import { dictationOverlayModel, pillBarHeights } from "./dictation";

type Row = [string, Parameters<typeof dictationOverlayModel>[0], string, string, Partial<ReturnType<typeof dictationOverlayModel>>];

describe("the dictation overlay model", () => {
  const started = "2026-03-02T10:00:00Z";
  const rows: Row[] = [
    ["held, unpolished, listening: a pill with bars", { phase: "recording", locked: false, startedAt: started }, "off", "",
      { title: "Listening…", icon: "dot", compact: true, showLevel: true, showStop: false, showTime: true, hint: true,
        body: "Speak now — text appears where your cursor is." }],
    ["held, unpolished, transcribing: a spinner pill", { phase: "transcribing" }, "off", "leftover words",
      { title: "Transcribing…", icon: "spinner", compact: true, showLevel: false, body: null, hint: false }],
    ["held, unpolished, inserted: a check pill", { phase: "inserted" }, "off", "",
      { title: "Inserted", icon: "check", compact: true, result: true, body: null }],
    ["polished, listening: the full card with the polishing hint", { phase: "recording", startedAt: started }, "light", "",
      { compact: false, body: "Speak now — the polished text is inserted when you stop.", hint: true }],
    ["polished, first words: the live text, no body", { phase: "recording", startedAt: started }, "light", "hello world",
      { compact: false, body: null, hint: false }],
    ["polished, polishing", { phase: "cleaning" }, "light", "hello", { title: "Optimizing…", icon: "spinner", compact: false }],
    ["polishing while the text is blank keeps no body", { phase: "cleaning" }, "light", "  ", { body: null, hint: true }],
    ["hands-free: the card, the time and the stop button", { phase: "recording", locked: true, startedAt: started }, "off", "",
      { compact: false, showTime: true, showStop: true }],
    ["hands-free without a start time shows no time", { phase: "recording", locked: true, startedAt: null }, "off", "",
      { showTime: false, showStop: true }],
    ["copied: the Ctrl+V hint", { phase: "copied" }, "off", "words",
      { title: "Copied to clipboard", icon: "clipboard", hint: true, compact: false, result: true,
        body: "Press Ctrl+V to paste. To type directly, check Settings → Dictation." }],
    ["failed without a message", { phase: "failed", message: null }, "off", "",
      { title: "Dictation failed", icon: "warning", body: "Dictation failed — the audio was saved.", hint: true }],
    ["failed with norv's message, shown as it is", { phase: "failed", message: "Mic lost: 100%" }, "off", "", { body: "Mic lost: 100%" }],
    ["inserted without polishing and no message: an empty muted body", { phase: "insertedRaw", message: null }, "light", "old text",
      { title: "Inserted without polishing", icon: "checkAmber", body: "", hint: true, compact: false }],
    ["no speech", { phase: "noSpeech" }, "off", "", { title: "No speech recognized", icon: "warning", body: "Nothing was inserted. The audio was saved." }],
  ];
  it.each(rows)("%s", (_name, dictation, cleanup, live, expected) => {
    expect(dictationOverlayModel(dictation, cleanup, live)).toMatchObject(expected);
  });

  it("draws the pill's bars from 4 pixels up to 14", () => {
    expect(pillBarHeights(0)).toEqual([4, 4, 4]);
    expect(pillBarHeights(0.5)).toEqual([4 + 10 * 0.48, 4 + 10 * 0.8, 4 + 10 * 0.6]);
    expect(pillBarHeights(1)).toEqual([13.6, 14, 14]);
  });
});
