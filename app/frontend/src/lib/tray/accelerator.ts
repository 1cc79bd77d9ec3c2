// The key combination a capture card shows: the one the desktop really bound
// when the shortcut portal reports it, else the setting or its default.
import { effectiveAccelerator, type HotkeyState } from "../settings/accelerators";

const defaultShortcuts = { note: "Ctrl+Alt+N", dictation: "Ctrl+Alt+X" } as const;

// The key caps of a capture card; none when there is no shortcut.
export function captureCaps(kind: "note" | "dictation", hotkey: HotkeyState | null | undefined, setting: string | null | undefined): string[] {
  let accelerator: string;
  if (hotkey?.status === "activePortal") accelerator = effectiveAccelerator(hotkey, setting ?? "");
  else accelerator = setting && setting !== "" ? setting : defaultShortcuts[kind];
  return accelerator.split("+").filter((part) => part !== "");
}
