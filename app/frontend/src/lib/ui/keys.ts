// Platform detection and key-cap texts for shortcuts.
import { trKey } from "../i18n/translate.svelte";

export type Platform = "mac" | "windows" | "linux";

export function detectPlatform(nav: Navigator | undefined = globalThis.navigator): Platform {
  if (!nav) return "linux";
  const data = (nav as Navigator & { userAgentData?: { platform?: string } }).userAgentData?.platform;
  const text = (data || nav.platform || nav.userAgent || "").toLowerCase();
  if (["mac", "iphone", "ipad", "darwin"].some((word) => text.includes(word))) return "mac";
  if (text.includes("win")) return "windows";
  return "linux";
}

const arrows: Record<string, string> = { up: "↑", down: "↓", left: "←", right: "→" };
const arrowNames: Record<string, string> = { up: "kbd.up", down: "kbd.down", left: "kbd.left", right: "kbd.right" };

function visibleKey(key: string, platform: Platform): string {
  const name = key.toLowerCase();
  if (arrows[name]) return arrows[name];
  const mac = platform === "mac";
  switch (name) {
    case "mod":
      return mac ? "⌘" : trKey("kbd.ctrl");
    case "ctrl":
      return mac ? "⌃" : trKey("kbd.ctrl");
    case "alt":
      return mac ? "⌥" : "Alt";
    case "shift":
      return mac ? "⇧" : trKey("kbd.shift");
    case "enter":
      return "↵";
    case "esc":
      return "Esc";
    case "tab":
      return mac ? "⇥" : "Tab";
    case "space":
      return trKey("kbd.space");
    case "backspace":
      return mac ? "⌫" : trKey("kbd.backspace");
    case "delete":
      return mac ? "⌦" : trKey("kbd.delete");
  }
  return [...key].length === 1 ? key.toUpperCase() : key;
}

function spokenKey(key: string, platform: Platform): string {
  const name = key.toLowerCase();
  if (arrowNames[name]) return trKey(arrowNames[name]);
  if (platform === "mac") {
    const mac: Record<string, string> = {
      mod: trKey("kbd.command"),
      ctrl: "Control",
      alt: trKey("kbd.option"),
      shift: trKey("kbd.shift"),
      enter: trKey("kbd.enter"),
      tab: "Tab",
      backspace: trKey("kbd.backspaceMac"),
      delete: trKey("kbd.deleteMac"),
    };
    if (mac[name]) return mac[name];
  } else if (name === "enter") return trKey("kbd.enter");
  return visibleKey(key, platform);
}

export function keyCapText(keys: readonly string[], platform: Platform): string {
  return keys.map((key) => visibleKey(key, platform)).join(platform === "mac" ? "" : "+");
}

export function keyCapSpoken(keys: readonly string[], platform: Platform): string {
  return keys.map((key) => spokenKey(key, platform)).join("+");
}
