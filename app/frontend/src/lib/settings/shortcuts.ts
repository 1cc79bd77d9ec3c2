// The fixed shortcuts of the main window and the groups of the shortcuts
// overview.
import { tr } from "../i18n/translate.svelte";
import { pageOrder } from "../main/navigation.svelte";
import {
  acceleratorCaps,
  effectiveAccelerator,
  hasHandsFreeModifier,
  shortcutDefaults,
  type HotkeyState,
} from "./accelerators";

export interface ShortcutEntry {
  // English source text, with %@ filled by the translated `value`.
  label: string;
  value?: string;
  // Each combination is a list of key caps.
  keys: string[][];
  joiner?: "or" | "range";
}

export interface ShortcutGroup {
  id: string;
  label: string;
  editable?: boolean;
  entries: ShortcutEntry[];
}

// "mod" is Ctrl, or Cmd on macOS, when drawn as key caps.
export function windowShortcutTable(): ShortcutEntry[] {
  const mod = "mod";
  return [
    { label: "Search or ask", keys: [[mod, "K"]] },
    { label: "Show or hide the sidebar", keys: [[mod, "\\"]] },
    { label: "Settings · back", keys: [[mod, ","], ["Esc"]], joiner: "or" },
    { label: "Pages of the sidebar", keys: [[mod, "1"], [mod, String(pageOrder.length)]], joiner: "range" },
    { label: "Previous · next meeting on the page", keys: [["Alt", "Up"], ["Alt", "Down"]], joiner: "or" },
    { label: "Find meetings", keys: [[mod, "F"]] },
    { label: "Close window", keys: [[mod, "W"]] },
    { label: "Quit norv", keys: [[mod, "Q"]] },
    { label: "This overview", keys: [["?"]] },
  ];
}

export const joinerText = (joiner: ShortcutEntry["joiner"]) => (joiner === "range" ? "–" : "/");

type Snapshot = {
  settings?: Record<string, unknown>;
  capabilities?: { platform?: string };
  quickNote?: { hotkey?: HotkeyState };
  dictation?: { hotkey?: HotkeyState };
  shortcuts?: { recordMeeting?: HotkeyState; panel?: HotkeyState };
} | null;

const textOf = (value: unknown) => (typeof value === "string" ? value : "");

export function shortcutOverviewGroups(snapshot: Snapshot): ShortcutGroup[] {
  const platform = snapshot?.capabilities?.platform ?? "linux";
  const settings = snapshot?.settings ?? {};
  const defaults = shortcutDefaults(platform);
  const mod = "mod";
  const everywhere: ShortcutEntry[] = [];
  const capture = [
    { on: settings.enableQuickNotes === true, label: "Quick note", key: "quickNoteShortcut" as const, hotkey: snapshot?.quickNote?.hotkey },
    { on: settings.enableDictation === true, label: "Dictation", key: "dictationShortcut" as const, hotkey: snapshot?.dictation?.hotkey },
  ];
  for (const item of capture) {
    if (!item.on) continue;
    const setting = textOf(settings[item.key]) || defaults[item.key];
    const accelerator = effectiveAccelerator(item.hotkey, setting);
    everywhere.push({ label: "%@ · hold", value: item.label, keys: [acceleratorCaps(accelerator, platform)] });
    if (!hasHandsFreeModifier(accelerator, platform)) {
      const modifier = platform === "macos" ? "Ctrl+" : "Shift+";
      everywhere.push({ label: "%@ · hands-free", value: item.label, keys: [acceleratorCaps(modifier + accelerator, platform)] });
    }
  }
  const optional = [
    { label: "Record or stop a meeting", key: "recordMeetingShortcut", hotkey: snapshot?.shortcuts?.recordMeeting },
    { label: "Open the panel", key: "panelShortcut", hotkey: snapshot?.shortcuts?.panel },
  ];
  for (const item of optional) {
    const setting = textOf(settings[item.key]);
    if (setting === "") continue;
    everywhere.push({ label: item.label, keys: [acceleratorCaps(effectiveAccelerator(item.hotkey, setting), platform)] });
  }
  return [
    { id: "window", label: "Window", entries: windowShortcutTable() },
    {
      id: "lists",
      label: "Task list",
      entries: [
        { label: "Next · previous", keys: [["Down"], ["Up"], ["J"], ["K"]], joiner: "or" },
        { label: "Extend the selection", keys: [["Shift", "Down"], ["Shift", "Up"]], joiner: "or" },
        { label: "Select", keys: [["X"]] },
        { label: "Done · not done", keys: [["Space"]] },
        { label: "Open the source", keys: [["Enter"]] },
        { label: "Clear the selection", keys: [["Esc"]] },
      ],
    },
    { id: "transcript", label: "Transcript", entries: [{ label: "Save the edits", keys: [[mod, "Enter"], [mod, "S"]], joiner: "or" }] },
    { id: "global", label: "Everywhere", editable: true, entries: everywhere },
  ];
}

// The groups as the shortcuts overview draws them: texts translated, %@ filled.
export function shortcutOverviewItems(
  snapshot: object | null,
): { id: string; label: string; editable?: boolean; items: { label: string; combos: string[][]; joiner?: "or" | "range" }[] }[] {
  if (!snapshot) return [];
  return shortcutOverviewGroups(snapshot as Snapshot).map((group) => ({
    id: group.id,
    label: tr(group.label),
    editable: group.editable,
    items: group.entries.map((entry) => ({
      label: entry.value === undefined ? tr(entry.label) : tr(entry.label, tr(entry.value)),
      combos: entry.keys,
      joiner: entry.joiner,
    })),
  }));
}
