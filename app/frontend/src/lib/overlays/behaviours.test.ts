import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, installFakeShell, type FakeShell } from "../test_shell";
import { hideOnFocusLoss, overlayAutoSize, overlayDrag } from "./behaviours";

let shell: FakeShell;
let startDragging: ReturnType<typeof vi.fn>;
let focusHandlers: ((focused: boolean) => void)[];
let confirmFocus: (() => void) | null;

beforeEach(() => {
  shell = installFakeShell();
  startDragging = vi.fn(() => Promise.reject("no pointer"));
  focusHandlers = [];
  confirmFocus = null;
  // The window part of the bridge; the focus subscription is confirmed only
  // when the test says so.
  const bridge = (globalThis as unknown as { __NORV__: Record<string, unknown> }).__NORV__;
  bridge.window = {
    startDragging,
    onFocusChanged: (handler: (focused: boolean) => void) =>
      new Promise<() => void>((resolve) => {
        focusHandlers.push(handler);
        confirmFocus = () => resolve(() => focusHandlers.splice(focusHandlers.indexOf(handler), 1));
      }),
  };
});
afterEach(() => {
  shell.remove();
  document.body.innerHTML = "";
  vi.unstubAllGlobals();
});

describe("overlayAutoSize", () => {
  let observed: (() => void) | null;
  let disconnected: boolean;
  let box: { width: number; height: number };

  beforeEach(() => {
    observed = null;
    disconnected = false;
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          observed = callback;
        }
        observe() {}
        disconnect() {
          disconnected = true;
        }
      },
    );
  });

  const element = () => {
    const node = document.createElement("div");
    node.getBoundingClientRect = () => ({ ...box, x: 0, y: 0, top: 0, left: 0, right: box.width, bottom: box.height, toJSON() {} }) as DOMRect;
    return node;
  };
  const sizes = () => shell.calls.filter((call) => call.command === "resize_overlay").map((call) => call.args);

  it("sends the size rounded up at once and on each real change, never the same pair twice in a row", () => {
    box = { width: 232.2, height: 61.01 };
    const stop = overlayAutoSize(element(), "recorder");
    box = { width: 232.9, height: 61.5 };
    observed!();
    box = { width: 0, height: 80 };
    observed!();
    box = { width: 232, height: 120.4 };
    observed!();
    expect(sizes()).toEqual([
      { label: "recorder", width: 233, height: 62 },
      { label: "recorder", width: 232, height: 121 },
    ]);
    stop();
    expect(disconnected).toBe(true);
  });

  it("ignores a refused request and sends again on the next change", async () => {
    box = { width: 100, height: 40 };
    overlayAutoSize(element(), "tray");
    shell.open("resize_overlay")[0]!.reject("no window");
    await flush();
    box = { width: 100, height: 52 };
    observed!();
    expect(sizes()).toEqual([
      { label: "tray", width: 100, height: 40 },
      { label: "tray", width: 100, height: 52 },
    ]);
  });
});

describe("overlayDrag", () => {
  function setUp() {
    const root = document.createElement("div");
    root.innerHTML = `<span class="text">12:04</span><button type="button">Stop</button><div data-no-drag><i>x</i></div>`;
    document.body.append(root);
    const clicks: string[] = [];
    root.querySelector("button")!.addEventListener("click", () => clicks.push("button"));
    root.querySelector(".text")!.addEventListener("click", () => clicks.push("text"));
    const stop = overlayDrag(root);
    return { root, clicks, stop };
  }
  const pointer = (target: Element, type: string, x: number, y: number, button = 0) =>
    target.dispatchEvent(new PointerEvent(type, { bubbles: true, button, screenX: x, screenY: y }));

  it("starts the window drag after 4 pixels from a press outside controls, and swallows the click that ends it", async () => {
    const { root, clicks } = setUp();
    const text = root.querySelector(".text")!;
    pointer(text, "pointerdown", 100, 100);
    pointer(text, "pointermove", 102, 102);
    expect(startDragging).not.toHaveBeenCalled();
    pointer(text, "pointermove", 103, 103);
    pointer(text, "pointermove", 110, 110);
    expect(startDragging).toHaveBeenCalledTimes(1);
    pointer(text, "pointerup", 110, 110);
    const button = root.querySelector("button")!;
    const ended = new MouseEvent("click", { bubbles: true, cancelable: true });
    button.dispatchEvent(ended);
    expect(ended.defaultPrevented).toBe(true);
    button.click();
    expect(clicks).toEqual(["button"]);
    // The refused drag is ignored.
    await flush();
  });

  it("never starts from a control, a no-drag area, a secondary button or a short move", () => {
    const { root, clicks } = setUp();
    for (const target of [root.querySelector("button")!, root.querySelector("i")!]) {
      pointer(target, "pointerdown", 0, 0);
      pointer(target, "pointermove", 30, 0);
      pointer(target, "pointerup", 30, 0);
    }
    const text = root.querySelector(".text")!;
    pointer(text, "pointerdown", 0, 0, 2);
    pointer(text, "pointermove", 30, 0);
    pointer(text, "pointerdown", 0, 0);
    pointer(text, "pointermove", 3, 0);
    pointer(text, "pointerup", 3, 0);
    (text as HTMLElement).click();
    expect(startDragging).not.toHaveBeenCalled();
    expect(clicks).toEqual(["text"]);
  });

  it("lets the next press click when the window manager kept the drag's release", () => {
    const { root, clicks } = setUp();
    const text = root.querySelector(".text")!;
    pointer(text, "pointerdown", 100, 100);
    pointer(text, "pointermove", 120, 100);
    expect(startDragging).toHaveBeenCalledTimes(1);
    // No release and no click reach the page; then the user presses a button.
    const button = root.querySelector("button")!;
    pointer(button, "pointerdown", 10, 10);
    pointer(button, "pointerup", 10, 10);
    button.click();
    expect(clicks).toEqual(["button"]);
  });

  it("swallows nothing once the window manager has taken the drag over", async () => {
    startDragging.mockImplementation(() => Promise.resolve());
    const { root, clicks } = setUp();
    const text = root.querySelector(".text")!;
    pointer(text, "pointerdown", 100, 100);
    pointer(text, "pointermove", 120, 100);
    await flush();
    // The manager kept the press of the next click; only its release and click arrive.
    root.querySelector("button")!.click();
    expect(clicks).toEqual(["button"]);
  });

  it("stops listening when detached", () => {
    const { root, stop } = setUp();
    stop();
    const text = root.querySelector(".text")!;
    pointer(text, "pointerdown", 0, 0);
    pointer(text, "pointermove", 30, 0);
    expect(startDragging).not.toHaveBeenCalled();
  });
});

describe("hideOnFocusLoss", () => {
  it("hides on every loss of focus, never on a gain", async () => {
    const hide = vi.fn();
    hideOnFocusLoss(hide);
    confirmFocus!();
    await flush();
    focusHandlers[0]!(true);
    focusHandlers[0]!(false);
    focusHandlers[0]!(false);
    expect(hide).toHaveBeenCalledTimes(2);
  });

  it("an unsubscribe before the subscription is confirmed takes effect once it is", async () => {
    const hide = vi.fn();
    const stop = hideOnFocusLoss(hide);
    stop();
    confirmFocus!();
    await flush();
    expect(focusHandlers).toEqual([]);
  });

  it("does nothing outside the shell", () => {
    shell.remove();
    const hide = vi.fn();
    hideOnFocusLoss(hide)();
    expect(focusHandlers).toEqual([]);
  });
});
