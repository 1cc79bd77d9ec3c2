import { afterEach, describe, expect, it, vi } from "vitest";
import { layerStack, pushLayer, type LayerSpec } from "./layers.svelte";

const releases: (() => void)[] = [];
afterEach(() => {
  for (const release of releases.splice(0).reverse()) release();
  document.body.innerHTML = "";
});

function open(spec: Partial<LayerSpec> & Pick<LayerSpec, "kind">): () => void {
  const element = document.createElement("div");
  document.body.append(element);
  const release = pushLayer({ escape: () => {}, element: () => element, ...spec });
  releases.push(release);
  return release;
}

const press = (init: KeyboardEventInit) => {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  document.body.dispatchEvent(event);
  return event;
};

describe("the layer stack", () => {
  it.each([
    ["sheet", "sheet", "@brund/ui: no sheet on a sheet — use a dialog or the same sheet"],
    ["dialog", "sheet", "@brund/ui: no sheet on a dialog"],
  ] as const)("refuses a %s under a new %s", (below, above, message) => {
    open({ kind: below });
    expect(() => open({ kind: above })).toThrow(message);
    expect(layerStack.size).toBe(1);
  });

  it("closes the popovers on top before a modal layer opens", () => {
    const stubborn = vi.fn();
    const polite = vi.fn();
    open({ kind: "sheet" });
    open({ kind: "popover", escape: stubborn });
    let releasePolite = () => {};
    releasePolite = open({ kind: "popover", escape: () => (polite(), releasePolite()) });
    open({ kind: "dialog" });
    expect([polite.mock.calls.length, stubborn.mock.calls.length]).toEqual([1, 1]);
    expect([layerStack.count, layerStack.modalCount]).toEqual([2, 2]);
  });

  it("routes Escape to the top layer and Ctrl/Cmd+Enter to a modal top layer only", () => {
    const sheetEscape = vi.fn();
    const sheetPrimary = vi.fn();
    const listener = vi.fn();
    document.body.addEventListener("keydown", listener);
    open({ kind: "sheet", escape: sheetEscape, primary: sheetPrimary });
    expect(press({ key: "Enter", ctrlKey: true }).defaultPrevented).toBe(true);
    press({ key: "Enter", metaKey: true });
    press({ key: "Enter", ctrlKey: true, shiftKey: true });
    expect(sheetPrimary).toHaveBeenCalledTimes(2);
    const popoverEscape = vi.fn();
    open({ kind: "popover", escape: popoverEscape });
    press({ key: "Enter", ctrlKey: true });
    expect(sheetPrimary).toHaveBeenCalledTimes(2);
    press({ key: "Escape" });
    press({ key: "Escape", isComposing: true });
    expect([popoverEscape.mock.calls.length, sheetEscape.mock.calls.length]).toEqual([1, 0]);
    // Escape never reaches the page's own handlers; the unhandled Ctrl+Enter does.
    expect(listener.mock.calls.map(([event]) => (event as KeyboardEvent).key)).toEqual(["Enter", "Enter", "Escape"]);
    document.body.removeEventListener("keydown", listener);
  });

  it("blocks an update while a dialog, or a sheet with unsaved changes, is open", () => {
    let dirty = false;
    const releaseSheet = open({ kind: "sheet", dirty: () => dirty });
    expect(layerStack.hasBlockingModal()).toBe(false);
    dirty = true;
    expect(layerStack.hasBlockingModal()).toBe(true);
    releaseSheet();
    releaseSheet();
    expect(layerStack.size).toBe(0);
    open({ kind: "popover" });
    expect(layerStack.hasBlockingModal()).toBe(false);
    open({ kind: "dialog" });
    expect(layerStack.hasBlockingModal()).toBe(true);
  });

  it("listens for keys only while a layer is open", () => {
    const escape = vi.fn();
    const release = open({ kind: "sheet", escape });
    release();
    press({ key: "Escape" });
    expect(escape).not.toHaveBeenCalled();
  });
});
