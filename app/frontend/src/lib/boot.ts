// What the root view decides before the first paint: the window label and
// the document marks that the stylesheet reads.
export const transparentLabels: ReadonlySet<string> = new Set([
  "tray", "recorder", "detection", "quicknote", "dictation", "taskpanel",
]);

export type WindowView =
  | "tray" | "recorder" | "detection" | "quicknote" | "dictation"
  | "onboarding" | "screenshot-editor" | "taskpanel" | "settings" | "main";

const ownViews: ReadonlySet<string> = new Set([
  "tray", "recorder", "detection", "quicknote", "dictation", "onboarding", "screenshot-editor", "taskpanel", "settings",
]);

// Any other label, "main" included, gets the main window.
export function viewOf(label: string): WindowView {
  return ownViews.has(label) ? (label as WindowView) : "main";
}

export function markDocument(root: HTMLElement, label: string, rounded: boolean): void {
  if (transparentLabels.has(label)) root.classList.add("transparent");
  root.setAttribute("data-window", label);
  if (rounded) root.classList.add("rounded-window");
}

// The web view's own context menu only where text can be selected or edited.
export function allowsContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest('input, textarea, [contenteditable="true"], .selectable') !== null;
}
