import { describe, expect, it } from "vitest";
import { shortcutOverviewGroups } from "./shortcuts";

const snapshot = (settings: Record<string, unknown>, platform = "linux") => ({
  capabilities: { platform },
  settings: { enableQuickNotes: true, enableDictation: true, quickNoteShortcut: "", dictationShortcut: "", ...settings },
  quickNote: { hotkey: { status: "pending" } },
  dictation: { hotkey: { status: "activePortal", trigger: "Ctrl+Alt+D" } },
  shortcuts: {},
});

const everywhere = (snap: ReturnType<typeof snapshot>) =>
  shortcutOverviewGroups(snap)
    .find((group) => group.id === "global")!
    .entries.map((entry) => [entry.label, entry.value ?? null, entry.keys[0]!.join("+")]);

describe("the shortcuts overview", () => {
  it("lists hold and hands-free entries of the capture shortcuts in force, then the set optional ones", () => {
    expect(everywhere(snapshot({ recordMeetingShortcut: "Ctrl+Alt+R", panelShortcut: "" }))).toEqual([
      ["%@ · hold", "Quick note", "Ctrl+Alt+N"],
      ["%@ · hands-free", "Quick note", "Shift+Ctrl+Alt+N"],
      ["%@ · hold", "Dictation", "Ctrl+Alt+D"],
      ["%@ · hands-free", "Dictation", "Shift+Ctrl+Alt+D"],
      ["Record or stop a meeting", null, "Ctrl+Alt+R"],
    ]);
  });

  it("a quick-note shortcut with Shift lists only its hold entry; a feature turned off lists nothing", () => {
    expect(everywhere(snapshot({ quickNoteShortcut: "Ctrl+Shift+N", enableDictation: false }))).toEqual([
      ["%@ · hold", "Quick note", "Ctrl+Shift+N"],
    ]);
  });

  it("draws one glyph cap per combination on macOS and keeps the fixed groups", () => {
    const groups = shortcutOverviewGroups(snapshot({ enableDictation: false }, "macos"));
    expect(groups.map((group) => group.id)).toEqual(["window", "lists", "transcript", "global"]);
    expect(groups[3]!.entries.map((entry) => entry.keys[0])).toEqual([["⌥⌘N"], ["⌃⌥⌘N"]]);
    expect(groups[3]!.editable).toBe(true);
    expect(groups[0]!.entries.find((entry) => entry.label === "Pages of the sidebar")!.keys).toEqual([["mod", "1"], ["mod", "6"]]);
  });
});
