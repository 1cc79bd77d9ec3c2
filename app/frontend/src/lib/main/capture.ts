// The two short captures (quick note, dictation) as several windows see
// them: which one runs, its shortcut's keys, and why the quick-note shortcut
// may not work.
import { api } from "../commands";
import { tr } from "../i18n/translate.svelte";
import { effectiveAccelerator, macGlyphs, portalDeclined, type HotkeyState } from "../settings/accelerators";

export type CaptureKind = "note" | "dictation";
export type Platform = "linux" | "macos" | "windows";

type CaptureState = { active?: boolean; startedAt?: string | null; hotkey?: HotkeyState | null; hotkeyFailed?: boolean };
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
