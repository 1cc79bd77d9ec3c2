// The page's stack of open floating layers: the top one owns Escape and
// Ctrl/Cmd+Enter, and the top modal one keeps Tab inside itself.
export type LayerKind = "sheet" | "dialog" | "popover";

export interface LayerSpec {
  kind: LayerKind;
  escape: () => void;
  primary?: () => void;
  element: () => HTMLElement | null | undefined;
  dirty?: () => boolean;
  // The element to focus on open, if the layer names one.
  initialFocus?: () => HTMLElement | null | undefined;
}

export interface Layer extends LayerSpec {
  id: number;
  opener: Element | null;
}

const isModal = (layer: Layer) => layer.kind !== "popover";

const focusableSelector =
  "a[href], button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]";

export function focusablesIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(focusableSelector)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      element.getAttribute("tabindex") !== "-1" &&
      element.closest("[inert]") === null &&
      (typeof element.checkVisibility === "function" ? element.checkVisibility() : element.getClientRects().length > 0),
  );
}

class LayerStack {
  private layers: Layer[] = [];
  private nextId = 1;
  count = $state(0);
  modalCount = $state(0);

  private recount(): void {
    this.count = this.layers.length;
    this.modalCount = this.layers.filter(isModal).length;
    syncKeyListener(this.layers.length > 0);
  }

  push(spec: LayerSpec, opener: Element | null = null): number {
    if (spec.kind === "sheet") {
      if (this.layers.some((layer) => layer.kind === "sheet"))
        throw new Error("@brund/ui: no sheet on a sheet — use a dialog or the same sheet");
      if (this.layers.some((layer) => layer.kind === "dialog")) throw new Error("@brund/ui: no sheet on a dialog");
    }
    if (spec.kind !== "popover") {
      for (let top = this.top(); top && top.kind === "popover"; top = this.top()) {
        top.escape();
        if (this.top() === top) this.remove(top.id);
      }
    }
    const layer: Layer = { ...spec, id: this.nextId++, opener };
    this.layers.push(layer);
    this.recount();
    return layer.id;
  }

  remove(id: number): Layer | undefined {
    const index = this.layers.findIndex((layer) => layer.id === id);
    if (index < 0) return undefined;
    const [removed] = this.layers.splice(index, 1);
    this.recount();
    return removed;
  }

  top(): Layer | undefined {
    return this.layers.at(-1);
  }

  topModal(): Layer | undefined {
    for (let i = this.layers.length - 1; i >= 0; i--) if (isModal(this.layers[i]!)) return this.layers[i];
    return undefined;
  }

  get size(): number {
    return this.layers.length;
  }

  escape(): boolean {
    const top = this.top();
    top?.escape();
    return top !== undefined;
  }

  primary(): boolean {
    const top = this.top();
    if (!top || !isModal(top) || !top.primary) return false;
    top.primary();
    return true;
  }

  hasBlockingModal(): boolean {
    if (!this.layers.some(isModal)) return false;
    return this.layers.some((layer) => layer.kind === "dialog" || (layer.kind === "sheet" && layer.dirty?.() === true));
  }
}

export const layerStack = new LayerStack();

function trapTab(event: KeyboardEvent): void {
  const layer = layerStack.topModal();
  const root = layer?.element();
  if (!root) return;
  const items = focusablesIn(root);
  if (items.length === 0) {
    event.preventDefault();
    root.focus();
    return;
  }
  const active = document.activeElement as HTMLElement | null;
  const index = active ? items.indexOf(active) : -1;
  const inside = active !== null && root.contains(active);
  if (inside && index >= 0 && items.length >= 2) {
    const atEdge = event.shiftKey ? index === 0 : index === items.length - 1;
    if (!atEdge) return;
  }
  event.preventDefault();
  let next: number;
  if (index < 0) next = event.shiftKey ? items.length - 1 : 0;
  else next = (index + (event.shiftKey ? items.length - 1 : 1)) % items.length;
  items[next]!.focus();
}

function onKey(event: KeyboardEvent): void {
  if (event.isComposing || event.keyCode === 229) return;
  if (event.key === "Escape") {
    if (layerStack.escape()) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
    return;
  }
  if (event.key === "Enter" && (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey) {
    if (layerStack.primary()) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
    return;
  }
  if (event.key === "Tab" && !event.altKey && !event.ctrlKey && !event.metaKey) trapTab(event);
}

let listening = false;
function syncKeyListener(wanted: boolean): void {
  if (wanted === listening || typeof window === "undefined") return;
  listening = wanted;
  if (wanted) window.addEventListener("keydown", onKey, true);
  else window.removeEventListener("keydown", onKey, true);
}

function focusInto(layer: Layer): void {
  const root = layer.element();
  if (!root) return;
  const named = layer.initialFocus?.();
  const active = document.activeElement;
  if (!named && active && active !== root && root.contains(active)) return;
  const target =
    named ?? root.querySelector<HTMLElement>("[data-bd-autofocus]") ?? focusablesIn(root)[0] ?? root;
  target.focus();
}

function restoreFocus(layer: Layer, root: HTMLElement | null | undefined): void {
  const opener = layer.opener as HTMLElement | null;
  if (!opener || !opener.isConnected || !document.hasFocus()) return;
  const active = document.activeElement;
  const lost = active === null || active === document.body || !active.isConnected || (root?.contains(active) ?? false);
  if (lost) opener.focus();
}

// Opens a layer with the focused element as its opener and moves focus in on
// the next frame; the returned release works once and gives focus back.
export function pushLayer(spec: LayerSpec): () => void {
  const opener = document.activeElement;
  const id = layerStack.push(spec, opener === document.body ? null : opener);
  const layer = layerStack.top()!;
  let released = false;
  requestAnimationFrame(() => {
    if (!released) focusInto(layer);
  });
  return () => {
    if (released) return;
    released = true;
    const root = layer.element();
    layerStack.remove(id);
    restoreFocus(layer, root);
  };
}
