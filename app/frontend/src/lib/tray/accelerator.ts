// The key combination a capture card shows: the one the desktop really bound
// when the shortcut portal reports it, else the setting.
export interface HotkeyState {
  status?: string;
  trigger?: string | null;
}

const modifierWords: Record<string, "Ctrl" | "Alt" | "Shift" | "Super"> = {
  ctrl: "Ctrl", control: "Ctrl", strg: "Ctrl", commandorcontrol: "Ctrl", cmdorctrl: "Ctrl",
  alt: "Alt", option: "Alt",
  shift: "Shift", umschalt: "Shift",
  super: "Super", meta: "Super", logo: "Super", win: "Super", cmd: "Super", command: "Super",
};
const keyWords: Record<string, string> = {
  return: "Enter", eingabe: "Enter", esc: "Escape", pgup: "PageUp", "bild aufwärts": "PageUp", "bild auf": "PageUp",
  pgdown: "PageDown", "bild abwärts": "PageDown", "bild ab": "PageDown", hoch: "Up", herunter: "Down", links: "Left",
  rechts: "Right", ins: "Insert", einfg: "Insert", del: "Delete", entf: "Delete", pos1: "Home", ende: "End",
  leertaste: "Space", rücktaste: "Backspace", ",": "Comma", ".": "Period", "-": "Minus", "=": "Equal", "/": "Slash",
  ";": "Semicolon", "'": "Quote", "`": "Backquote", "[": "BracketLeft", "]": "BracketRight", "\\": "Backslash",
};
const modifierOrder = ["Ctrl", "Alt", "Shift", "Super"] as const;

// The canonical text of a key combination, or null when it is none.
export function normalizeAccelerator(text: string): string | null {
  const parts = text.split("+").map((part) => part.trim());
  if (parts.some((part) => part === "")) return null;
  const modifiers = new Set<string>();
  let keypad = false;
  let key: string | null = null;
  for (const part of parts) {
    const lower = part.toLowerCase();
    const modifier = modifierWords[lower];
    if (modifier) {
      modifiers.add(modifier);
    } else if (lower === "num" || lower === "zahlenblock") {
      keypad = true;
    } else {
      if (key !== null) return null;
      key = keyWords[lower] ?? ([...part].length === 1 ? part.toUpperCase() : part);
    }
  }
  if (key === null) return null;
  if (keypad) {
    if (!/^[0-9]$/.test(key)) return null;
    key = "Num" + key;
  }
  return [...modifierOrder.filter((modifier) => modifiers.has(modifier)), key].join("+");
}

export function effectiveAccelerator(hotkey: HotkeyState | null | undefined, setting: string): string {
  if (hotkey?.status !== "activePortal") return setting;
  const first = (hotkey.trigger ?? "").split(",")[0]?.trim() ?? "";
  if (first === "") return "";
  return normalizeAccelerator(first) ?? first;
}

export const defaultShortcuts = { note: "Ctrl+Alt+N", dictation: "Ctrl+Alt+X" } as const;

// The key caps of a capture card; none when there is no shortcut.
export function captureCaps(kind: "note" | "dictation", hotkey: HotkeyState | null | undefined, setting: string | null | undefined): string[] {
  let accelerator: string;
  if (hotkey?.status === "activePortal") accelerator = effectiveAccelerator(hotkey, setting ?? "");
  else accelerator = setting && setting !== "" ? setting : defaultShortcuts[kind];
  return accelerator.split("+").filter((part) => part !== "");
}
