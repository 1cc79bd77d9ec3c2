import { describe, expect, it } from "vitest";
import { effectiveAccelerator, holdTrigger } from "../settings/accelerators";
import { activeCapture, captureKeyNames, quickNoteHotkeyProblem, type CaptureSnapshot } from "./capture";

const snap = (change: Record<string, unknown> = {}, platform = "linux"): CaptureSnapshot =>
  ({ settings: { quickNoteShortcut: "", dictationShortcut: "Ctrl+Shift+D" }, capabilities: { platform }, ...change }) as CaptureSnapshot;

describe("capture functions", () => {
  it("names a running quick note before a running dictation", () => {
    expect(activeCapture(snap({ quickNote: { active: true }, dictation: { active: true } }))).toBe("note");
    expect(activeCapture(snap({ dictation: { active: true } }))).toBe("dictation");
    expect(activeCapture(null)).toBeNull();
  });

  it.each([
    ["the platform default without a setting", snap(), "note", ["Ctrl", "Alt", "N"]],
    ["the setting", snap(), "dictation", ["Ctrl", "Shift", "D"]],
    [
      "only the first of an active portal binding's triggers",
      snap({ quickNote: { hotkey: { status: "activePortal", trigger: "<Control><Alt>q, <Super>q" } } }),
      "note",
      ["Ctrl", "Alt", "Q"],
    ],
    ["symbols one by one on macOS", snap({}, "macos"), "note", ["⌥", "⌘", "N"]],
    ["nothing for a portal binding without a trigger", snap({ quickNote: { hotkey: { status: "activePortal", trigger: "" } } }), "note", []],
  ])("lists %s", (_, snapshot, kind, keys) => {
    expect(captureKeyNames(snapshot, kind as "note" | "dictation")).toEqual(keys);
  });

  it("holds the portal's own trigger text when a binding is active", () => {
    const hotkey = { status: "activePortal", trigger: "Press Super+N" };
    expect(holdTrigger(hotkey, "Ctrl+Alt+N", "linux")).toBe("Press Super+N");
    expect(holdTrigger({ status: "registered" }, "Alt+Super+N", "macos")).toBe("⌥⌘N");
    expect(effectiveAccelerator({ status: "registered" }, "Ctrl+Alt+N")).toBe("Ctrl+Alt+N");
  });

  it.each([
    [{ hotkey: { status: "unavailable" } }, "This desktop session doesn't offer global shortcuts — see Settings → Quick notes."],
    [
      { hotkey: { status: "rejected", path: "portal", message: "Request cancelled by user" } },
      "The shortcut was declined in the system dialog — see Settings → Quick notes.",
    ],
    [
      { hotkey: { status: "rejected", path: "x11", message: "cancelled" } },
      "The shortcut Ctrl+Alt+N couldn't be registered — another app may already use it.",
    ],
    [
      { hotkey: { status: "rejected", path: "portal", message: "in use" } },
      "The shortcut Ctrl+Alt+N couldn't be registered — another app may already use it.",
    ],
    [{ hotkey: { status: "registered" }, hotkeyFailed: true }, null],
    [{ hotkeyFailed: true }, "The shortcut Ctrl+Alt+N couldn't be registered — another app may already use it."],
    [{}, null],
  ])("explains the quick-note shortcut state %j", (state, text) => {
    expect(quickNoteHotkeyProblem(state, "Ctrl+Alt+N")).toBe(text);
  });
});
