// The main window's global key presses, decided apart from the page so the
// rules read in one place.
import type { Section } from "./navigation.svelte";
import { pageOrder } from "./navigation.svelte";

export type KeyAction =
  | { kind: "overview" }
  | { kind: "show"; section: Section }
  | { kind: "palette" }
  | { kind: "search" }
  | { kind: "settings" }
  | { kind: "sidebar" }
  | { kind: "close" }
  | { kind: "quit" };

export interface KeyContext {
  layerOpen: boolean;
  // Focus is in a field that takes typed text.
  typing: boolean;
  mac: boolean;
}

type Press = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey"> & {
  getModifierState?: (key: string) => boolean;
};

export function mainKeyAction(event: Press, context: KeyContext): KeyAction | null {
  const { ctrlKey: ctrl, metaKey: meta, altKey: alt, shiftKey: shift } = event;
  if (event.key === "?" && !ctrl && !meta && !alt) return !context.layerOpen && !context.typing ? { kind: "overview" } : null;
  if (!(ctrl || meta) || context.layerOpen || event.getModifierState?.("AltGraph") === true) return null;
  const key = event.key.toLowerCase();
  const plain = !alt && !shift;
  if (plain && /^[1-9]$/.test(key)) {
    const section = pageOrder[Number(key) - 1];
    if (section) return { kind: "show", section };
  }
  if (plain && key === "k") return { kind: "palette" };
  if (plain && key === "f") return { kind: "search" };
  if (!alt && key === ",") return { kind: "settings" };
  if (key === "s" && !shift) {
    const chord = context.mac ? ctrl && meta && !alt : (ctrl || meta) && alt;
    if (chord) return { kind: "sidebar" };
  }
  if (plain && key === "w") return { kind: "close" };
  if (plain && key === "q") return { kind: "quit" };
  return null;
}

// Inputs, text areas, selects and editable elements take typed text; one
// explicitly marked not editable does not.
export function isMainKeyTarget(element: Element | null): boolean {
  if (!element) return false;
  if (element.closest("input, textarea, select")) return true;
  const editable = element.closest("[contenteditable]");
  return editable !== null && editable.getAttribute("contenteditable") !== "false";
}
