// The two short captures (quick note, dictation) as several windows see
// them: which one runs, its shortcut's keys, and why the quick-note shortcut
// may not work.
import { api } from "../commands";
import { tr } from "../i18n/translate.svelte";

export type CaptureKind = "note" | "dictation";
export type Platform = "linux" | "macos" | "windows";

export interface HotkeyStatus {
  status?: string;
  path?: string | null;
  trigger?: string | null;
  toggleTrigger?: string | null;
  message?: string | null;
}

type CaptureState = { active?: boolean; startedAt?: string | null; hotkey?: HotkeyStatus | null; hotkeyFailed?: boolean };
export type CaptureSnapshot = {
  quickNote?: CaptureState | null;
  dictation?: CaptureState | null;
  settings?: Record<string, unknown> | null;
  capabilities?: { platform?: string } | null;
} | null;

const defaults: Record<CaptureKind, Record<Platform, string>> = {
  note: { linux: "Ctrl+Alt+N", windows: "Ctrl+Alt+N", macos: "Alt+Super+N" },
  dictation: { linux: "Ctrl+Alt+X", windows: "Ctrl+Alt+X", macos: "Alt+Super+X" },
};

export function platformOf(snapshot: CaptureSnapshot): Platform {
  const platform = snapshot?.capabilities?.platform;
  return platform === "macos" || platform === "windows" ? platform : "linux";
}

const stateOf = (snapshot: CaptureSnapshot, kind: CaptureKind) => (kind === "note" ? snapshot?.quickNote : snapshot?.dictation);

export function activeCapture(snapshot: CaptureSnapshot): CaptureKind | null {
  if (snapshot?.quickNote?.active === true) return "note";
  if (snapshot?.dictation?.active === true) return "dictation";
  return null;
}

export function captureEnabled(snapshot: CaptureSnapshot, kind: CaptureKind): boolean {
  return snapshot?.settings?.[kind === "note" ? "enableQuickNotes" : "enableDictation"] === true;
}

export function captureStart(snapshot: CaptureSnapshot, kind: CaptureKind): string | null {
  return stateOf(snapshot, kind)?.startedAt ?? null;
}

// The setting when one is set, else the platform's default.
export function configuredShortcut(snapshot: CaptureSnapshot, kind: CaptureKind): string {
  const setting = snapshot?.settings?.[kind === "note" ? "quickNoteShortcut" : "dictationShortcut"];
  return typeof setting === "string" && setting.trim() !== "" ? setting : defaults[kind][platformOf(snapshot)];
}

const modifierOrder = ["ctrl", "alt", "shift", "super"];
const modifierNames: Record<string, string> = {
  ctrl: "ctrl", control: "ctrl", strg: "ctrl", primary: "ctrl", cmdorctrl: "ctrl",
  alt: "alt", option: "alt", shift: "shift", umschalt: "shift", super: "super", meta: "super", cmd: "super", logo: "super",
};

// A portal trigger such as "<Control><Alt>n" or "CTRL+ALT+N" in the form
// "Ctrl+Alt+N"; null when it does not read as one.
export function normalizeTrigger(text: string): string | null {
  const parts = text
    .replace(/<([^>]+)>/g, "$1+")
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "");
  if (parts.length === 0) return null;
  const key = parts.at(-1)!;
  const mods = new Set<string>();
  for (const part of parts.slice(0, -1)) {
    const mod = modifierNames[part.toLowerCase()];
    if (mod === undefined) return null;
    mods.add(mod);
  }
  const shownKey = key.length === 1 ? key.toUpperCase() : key[0]!.toUpperCase() + key.slice(1);
  const shownMods = modifierOrder.filter((mod) => mods.has(mod)).map((mod) => mod[0]!.toUpperCase() + mod.slice(1));
  return [...shownMods, shownKey].join("+");
}

export function effectiveAccelerator(hotkey: HotkeyStatus | null | undefined, setting: string): string {
  if (hotkey?.status !== "activePortal") return setting;
  const first = (hotkey.trigger ?? "").split(/[,;]|\s+or\s+/)[0]?.trim() ?? "";
  if (first === "") return "";
  return normalizeTrigger(first) ?? first;
}

const macSymbols: Record<string, string> = { ctrl: "⌃", alt: "⌥", shift: "⇧", super: "⌘", cmd: "⌘", cmdorctrl: "⌘" };

export function macGlyphs(text: string): string {
  const parts = text.split("+").filter((part) => part !== "");
  const mods = parts.slice(0, -1).map((part) => macSymbols[part.toLowerCase()] ?? part);
  const key = parts.at(-1) ?? "";
  return mods.join("") + (key === "Enter" ? "↩" : key);
}

export function displayAccelerator(text: string, platform: Platform): string {
  return platform === "macos" ? macGlyphs(text) : text;
}

export function holdTrigger(hotkey: HotkeyStatus | null | undefined, setting: string, platform: Platform): string {
  if (hotkey?.status === "activePortal" && hotkey.trigger) return hotkey.trigger;
  return displayAccelerator(setting, platform);
}

export function portalDeclined(hotkey: HotkeyStatus | null | undefined): boolean {
  return hotkey?.status === "rejected" && hotkey.path === "portal" && (hotkey.message ?? "").includes("cancelled");
}

export function captureKeyNames(snapshot: CaptureSnapshot, kind: CaptureKind): string[] {
  const shortcut = effectiveAccelerator(stateOf(snapshot, kind)?.hotkey, configuredShortcut(snapshot, kind));
  if (shortcut === "") return [];
  if (platformOf(snapshot) !== "macos") return shortcut.split("+").filter((part) => part !== "");
  const symbols = macGlyphs(shortcut);
  const keys: string[] = [];
  let rest = symbols;
  while (rest !== "" && "⌃⌥⇧⌘".includes(rest[0]!)) {
    keys.push(rest[0]!);
    rest = rest.slice(1);
  }
  if (rest !== "") keys.push(rest);
  return keys;
}

export function quickNoteHotkeyProblem(state: CaptureState | null | undefined, shortcut: string): string | null {
  const record = state?.hotkey;
  const rejected = () => tr("The shortcut %@ couldn't be registered — another app may already use it.", shortcut);
  if (record) {
    if (record.status === "unavailable") return tr("This desktop session doesn't offer global shortcuts — see Settings → Quick notes.");
    if (portalDeclined(record)) return tr("The shortcut was declined in the system dialog — see Settings → Quick notes.");
    if (record.status === "rejected") return rejected();
    return null;
  }
  return state?.hotkeyFailed === true ? rejected() : null;
}

export async function toggleCapture(kind: CaptureKind, hideTrayFirst = false): Promise<unknown> {
  if (kind === "note") return api.toggleQuickNote();
  if (hideTrayFirst) api.hideTrayPanel().catch(() => {});
  return api.toggleDictation();
}
