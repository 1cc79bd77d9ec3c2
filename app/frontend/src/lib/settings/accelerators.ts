// Key combinations as text ("Ctrl+Alt+N"): reading what users or the
// desktop wrote, recording one from a key press, and showing it.

export type Modifier = "Ctrl" | "Alt" | "Shift" | "Super";
const modifierOrder: readonly Modifier[] = ["Ctrl", "Alt", "Shift", "Super"];

const modifierWords: Record<string, Modifier> = {
  ctrl: "Ctrl", control: "Ctrl", strg: "Ctrl", commandorcontrol: "Ctrl", cmdorctrl: "Ctrl",
  alt: "Alt", option: "Alt",
  shift: "Shift", umschalt: "Shift",
  super: "Super", meta: "Super", logo: "Super", win: "Super", cmd: "Super", command: "Super",
};
const keypadWords: ReadonlySet<string> = new Set(["num", "zahlenblock"]);

const keyWords: Record<string, string> = {
  return: "Enter", eingabe: "Enter", esc: "Escape",
  pgup: "PageUp", "bild aufwärts": "PageUp", "bild auf": "PageUp",
  pgdown: "PageDown", "bild abwärts": "PageDown", "bild ab": "PageDown",
  hoch: "Up", herunter: "Down", links: "Left", rechts: "Right",
  ins: "Insert", einfg: "Insert", del: "Delete", entf: "Delete",
  pos1: "Home", ende: "End", leertaste: "Space", "rücktaste": "Backspace",
  ",": "Comma", ".": "Period", "-": "Minus", "=": "Equal", "/": "Slash", ";": "Semicolon", "'": "Quote",
  "`": "Backquote", "[": "BracketLeft", "]": "BracketRight", "\\": "Backslash",
};

interface Parsed {
  modifiers: Set<Modifier>;
  key: string;
}

function parse(text: string): Parsed | null {
  // The desktop also writes a binding as "<Control><Alt>n".
  const parts = text
    .replace(/<([^<>+]+)>/g, "$1+")
    .split("+")
    .map((part) => part.trim());
  if (parts.some((part) => part === "")) return null;
  const modifiers = new Set<Modifier>();
  let keypad = false;
  let key: string | null = null;
  for (const part of parts) {
    const lower = part.toLowerCase();
    if (Object.hasOwn(modifierWords, lower)) {
      modifiers.add(modifierWords[lower]!);
      continue;
    }
    if (keypadWords.has(lower)) {
      keypad = true;
      continue;
    }
    if (key !== null) return null;
    if (Object.hasOwn(keyWords, lower)) key = keyWords[lower]!;
    else if ([...part].length === 1) key = part.toUpperCase();
    else key = part;
  }
  if (key === null) return null;
  if (keypad) {
    if (!/^[0-9]$/.test(key)) return null;
    key = "Num" + key;
  }
  return { modifiers, key };
}

function join({ modifiers, key }: Parsed): string {
  return [...modifierOrder.filter((modifier) => modifiers.has(modifier)), key].join("+");
}

export function normalizeAccelerator(text: string): string | null {
  const parsed = parse(text);
  return parsed ? join(parsed) : null;
}

export function handsFreeModifier(platform: string): Modifier {
  return platform === "macos" ? "Ctrl" : "Shift";
}

export function hasHandsFreeModifier(text: string, platform: string): boolean {
  const words = platform === "macos" ? ["ctrl", "control", "strg"] : ["shift", "umschalt"];
  return text
    .split("+")
    .slice(0, -1)
    .some((part) => words.includes(part.trim().toLowerCase()));
}

export function addHandsFreeModifier(text: string, platform: string): string {
  const parts = text.split("+");
  return [...parts.slice(0, -1), handsFreeModifier(platform), parts[parts.length - 1]!].join("+");
}

const macModifierGlyphs: Record<Modifier, string> = { Ctrl: "⌃", Alt: "⌥", Shift: "⇧", Super: "⌘" };
const macKeyGlyphs: Record<string, string> = {
  enter: "↩", tab: "⇥", escape: "⎋", backspace: "⌫", delete: "⌦", up: "↑", down: "↓", left: "←", right: "→",
  pageup: "⇞", pagedown: "⇟", home: "↖", end: "↘", comma: ",", period: ".", minus: "-", equal: "=", slash: "/",
  semicolon: ";", quote: "'", backquote: "`", bracketleft: "[", bracketright: "]", backslash: "\\",
};

export function macGlyphs(text: string): string {
  const parsed = parse(text.replace(/commandorcontrol|cmdorctrl/gi, "Super"));
  if (!parsed || parsed.modifiers.size === 0) return text;
  const lower = parsed.key.toLowerCase();
  const key = Object.hasOwn(macKeyGlyphs, lower)
    ? macKeyGlyphs[lower]!
    : /^f([1-9]|1[0-9]|2[0-4])$/.test(lower)
      ? parsed.key.toUpperCase()
      : parsed.key;
  return modifierOrder.filter((modifier) => parsed.modifiers.has(modifier)).map((modifier) => macModifierGlyphs[modifier]).join("") + key;
}

export function displayAccelerator(text: string, platform: string): string {
  return platform === "macos" ? macGlyphs(text) : text;
}

export function acceleratorCaps(text: string, platform: string): string[] {
  if (text === "") return [];
  if (platform === "macos") return [macGlyphs(text)];
  return text.split("+").filter((part) => part !== "");
}

export interface HotkeyState {
  status?: string;
  path?: string | null;
  accelerator?: string;
  trigger?: string | null;
  toggleTrigger?: string | null;
  message?: string | null;
  command?: string | null;
  configurable?: boolean;
}

const triggersOf = (hotkey: HotkeyState | null | undefined): string[] =>
  (hotkey?.trigger ?? "")
    // "Ctrl+Alt+N, Ctrl+X", "…; …" or "… or …"; a lone comma is the comma key.
    .split(/,\s+|;\s*|\s+or\s+/)
    .map((trigger) => trigger.trim())
    .filter(Boolean);

const portalActive = (hotkey: HotkeyState | null | undefined) => hotkey?.status === "activePortal";

export function effectiveAccelerator(hotkey: HotkeyState | null | undefined, setting: string): string {
  if (!portalActive(hotkey)) return setting;
  const first = triggersOf(hotkey)[0];
  if (first === undefined) return "";
  return normalizeAccelerator(first) ?? first;
}

export function holdTrigger(hotkey: HotkeyState | null | undefined, setting: string, platform: string): string {
  if (portalActive(hotkey) && hotkey?.trigger) return hotkey.trigger;
  return displayAccelerator(setting, platform);
}

export function handsFreeTrigger(hotkey: HotkeyState | null | undefined, setting: string, platform: string): string {
  if (portalActive(hotkey) && hotkey?.toggleTrigger) return hotkey.toggleTrigger;
  return displayAccelerator(addHandsFreeModifier(setting, platform), platform);
}

export function desktopManagedShortcut(hotkey: HotkeyState | null | undefined, setting: string): boolean {
  const triggers = triggersOf(hotkey);
  if (!portalActive(hotkey) || triggers.length === 0) return false;
  const wanted = normalizeAccelerator(setting);
  if (wanted === null) return true;
  return !triggers.some((trigger) => normalizeAccelerator(trigger)?.toLowerCase() === wanted.toLowerCase());
}

export function portalDeclined(hotkey: HotkeyState | null | undefined): boolean {
  return hotkey?.status === "rejected" && hotkey.path === "portal" && (hotkey.message ?? "").includes("cancelled");
}

export function sameAccelerator(a: string, b: string): boolean {
  if (a.trim() === "" || b.trim() === "") return false;
  const form = (text: string) => normalizeAccelerator(text) ?? text.toLowerCase();
  return form(a) === form(b);
}

// Recording a combination from a key press.

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  getModifierState?(name: string): boolean;
}

const modifierKeys: ReadonlySet<string> = new Set(["Control", "Alt", "Shift", "Meta", "AltGraph", "OS", "Super", "Hyper"]);
const superCodes: ReadonlySet<string> = new Set(["MetaLeft", "MetaRight", "OSLeft", "OSRight"]);
const namedCodes: ReadonlySet<string> = new Set([
  "Space", "Enter", "Tab", "Home", "End", "PageUp", "PageDown", "Insert", "Delete", "Backspace", "Minus", "Equal",
  "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote", "Backquote", "Comma", "Period", "Slash",
]);
const punctuationBase: Record<string, string> = {
  Space: " ", Minus: "-", Equal: "=", BracketLeft: "[", BracketRight: "]", Backslash: "\\", Semicolon: ";",
  Quote: "'", Backquote: "`", Comma: ",", Period: ".", Slash: "/",
};

export function isSuperKey(event: Pick<KeyPress, "key" | "code">): boolean {
  if (event.code) return superCodes.has(event.code);
  return ["Meta", "OS", "Super", "Hyper"].includes(event.key);
}

function keyName(code: string): string | null {
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1]!;
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1]!;
  match = /^Numpad([0-9])$/.exec(code);
  if (match) return "Num" + match[1]!;
  if (/^F[0-9]{1,2}$/.test(code)) return code;
  const arrows: Record<string, string> = { ArrowUp: "Up", ArrowDown: "Down", ArrowLeft: "Left", ArrowRight: "Right" };
  if (Object.hasOwn(arrows, code)) return arrows[code]!;
  return namedCodes.has(code) ? code : null;
}

const modifierState = (event: KeyPress, name: string) => event.getModifierState?.(name) === true;

// A letter of another script (Cyrillic, Greek, …) is what the layout types
// for that key, not an AltGr character.
const latinOrCommon = /^[\p{Script=Latin}\p{Script=Common}]$/u;

function producesAltGrCharacter(event: KeyPress, superHeld: boolean): boolean {
  if (modifierState(event, "AltGraph")) return true;
  if (!event.ctrlKey || !event.altKey || superHeld) return false;
  const typed = event.key;
  if ([...typed].length !== 1) return false;
  if (/\p{L}/u.test(typed) && !latinOrCommon.test(typed)) return false;
  const letter = /^Key([A-Z])$/.exec(event.code);
  if (letter) return typed.toLowerCase() !== letter[1]!.toLowerCase();
  const digit = /^(?:Digit|Numpad)([0-9])$/.exec(event.code);
  if (digit) return !event.shiftKey && typed !== digit[1];
  if (Object.hasOwn(punctuationBase, event.code)) return !event.shiftKey && typed !== punctuationBase[event.code];
  return false;
}

export function acceleratorFromKeyEvent(event: KeyPress, superHeld: boolean): string | null {
  if (modifierKeys.has(event.key) || isSuperKey(event)) return null;
  const key = keyName(event.code);
  if (key === null) return null;
  const superDown = superHeld || event.metaKey || ["Meta", "OS", "Super"].some((name) => modifierState(event, name));
  if (!event.ctrlKey && !event.altKey && !superDown) return null;
  if (producesAltGrCharacter(event, superDown)) return null;
  const held: string[] = [];
  if (event.ctrlKey) held.push("Ctrl");
  if (event.altKey) held.push("Alt");
  if (event.shiftKey) held.push("Shift");
  if (superDown) held.push("Super");
  return [...held, key].join("+");
}

export interface ShortcutDefaults {
  recordMeetingShortcut: string;
  quickNoteShortcut: string;
  dictationShortcut: string;
  panelShortcut: string;
  taskPanelShortcut: string;
}

export function shortcutDefaults(platform: string): ShortcutDefaults {
  const mac = platform === "macos";
  return {
    recordMeetingShortcut: mac ? "Alt+Super+R" : "Ctrl+Alt+R",
    quickNoteShortcut: mac ? "Alt+Super+N" : "Ctrl+Alt+N",
    dictationShortcut: mac ? "Alt+Super+X" : "Ctrl+Alt+X",
    panelShortcut: "",
    taskPanelShortcut: mac ? "Shift+Super+A" : "Ctrl+Shift+A",
  };
}
