// What every small borderless overlay window shares: it tells norv the size
// its content needs, it moves when dragged by its content, and (the tray
// panel) it hides when it loses the focus.
import { api } from "../commands";
import { isInShell } from "../shell";
import { currentWindow } from "../window";

export type Detach = () => void;

// Sends `resize_overlay` with the content's size rounded up to whole pixels,
// once when attached and on every change; never twice in a row for one size.
export function overlayAutoSize(element: HTMLElement, label: string): Detach {
  let last = "";
  const measure = () => {
    const box = element.getBoundingClientRect();
    const width = Math.ceil(box.width);
    const height = Math.ceil(box.height);
    if (width === 0 || height === 0) return;
    const pair = `${width}x${height}`;
    if (pair === last) return;
    last = pair;
    // A failed request is ignored; the next size change sends again.
    api.resizeOverlay(label, width, height).catch(() => {});
  };
  measure();
  if (typeof ResizeObserver === "undefined") return () => {};
  const observer = new ResizeObserver(measure);
  observer.observe(element);
  return () => observer.disconnect();
}

const interactive = "button, input, textarea, select, a, [contenteditable=true], [data-no-drag]";
const dragThreshold = 4;

// Moving the window by its content: a press on anything but a control, then
// 4 pixels of movement, hands over to the window manager's move. The click
// that ends such a gesture, when the page sees it, never reaches a button.
export function overlayDrag(element: HTMLElement): Detach {
  let pressed: { x: number; y: number } | null = null;
  let dragged = false;
  const down = (event: PointerEvent) => {
    // A new press starts afresh, whatever became of the last drag.
    dragged = false;
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest(interactive)) return;
    pressed = { x: event.screenX, y: event.screenY };
  };
  const move = (event: PointerEvent) => {
    if (!pressed) return;
    if (Math.hypot(event.screenX - pressed.x, event.screenY - pressed.y) < dragThreshold) return;
    pressed = null;
    dragged = true;
    if (!isInShell()) return;
    // Once the window manager moves the window, the release and any click
    // go to it: nothing of this gesture is left to swallow. A refused drag
    // stays the page's, and so does its click.
    currentWindow.startDragging().then(
      () => (dragged = false),
      () => {},
    );
  };
  const up = () => {
    pressed = null;
  };
  const click = (event: MouseEvent) => {
    if (!dragged) return;
    dragged = false;
    event.stopPropagation();
    event.preventDefault();
  };
  element.addEventListener("pointerdown", down);
  element.addEventListener("pointermove", move);
  element.addEventListener("pointerup", up);
  element.addEventListener("click", click, true);
  return () => {
    element.removeEventListener("pointerdown", down);
    element.removeEventListener("pointermove", move);
    element.removeEventListener("pointerup", up);
    element.removeEventListener("click", click, true);
  };
}

// Calls `hide` whenever the window reports that it lost the focus. The
// returned function unsubscribes, also when the subscription is confirmed
// only later. Outside the shell no window reports anything.
export function hideOnFocusLoss(hide: () => void): Detach {
  if (!isInShell()) return () => {};
  let stop: Detach | null = null;
  let dropped = false;
  currentWindow
    .onFocusChanged((focused) => {
      if (!focused) hide();
    })
    .then(
      (unsubscribe) => (dropped ? unsubscribe() : (stop = unsubscribe)),
      () => {},
    );
  return () => {
    dropped = true;
    stop?.();
    stop = null;
  };
}

// The same three as Svelte attachments, for `{@attach …}` on a root element.
export const autoSize = (label: string) => (element: HTMLElement) => overlayAutoSize(element, label);
export const dragWindow = (element: HTMLElement) => overlayDrag(element);
