// A text bubble for any element: after a delay on pointer entry, at once on
// keyboard focus; never for an empty text or a disabled element.
import { untrack } from "svelte";
import type { Attachment } from "svelte/attachments";
import { instanceId } from "./ids";

export type TooltipPlacement = "top-center" | "bottom-start";

export interface TooltipOptions {
  text: string | null | undefined;
  delay?: number;
  placement?: TooltipPlacement;
}

const gap = 6;
const margin = 4;

function accessibleName(node: HTMLElement): string {
  return (node.getAttribute("aria-label") ?? node.textContent ?? "").trim();
}

function isDisabled(node: HTMLElement): boolean {
  return (node as HTMLButtonElement).disabled === true || node.getAttribute("aria-disabled") === "true";
}

export function tooltip(node: HTMLElement, initial: TooltipOptions) {
  let options = initial;
  let bubble: HTMLElement | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const text = () => (options.text ?? "").trim();

  function describe(on: boolean): void {
    if (!bubble) return;
    const ids = (node.getAttribute("aria-describedby") ?? "").split(" ").filter((id) => id && id !== bubble!.id);
    if (on) ids.push(bubble.id);
    if (ids.length > 0) node.setAttribute("aria-describedby", ids.join(" "));
    else node.removeAttribute("aria-describedby");
  }

  function ensureBubble(): HTMLElement {
    if (!bubble) {
      bubble = document.createElement("div");
      bubble.id = instanceId("bd-tooltip-");
      bubble.setAttribute("role", "tooltip");
      bubble.className =
        "bd-tooltip fixed top-0 left-0 z-50 pointer-events-none max-w-60 rounded-field bg-ink text-card text-small px-2 py-1";
      document.body.append(bubble);
    }
    bubble.textContent = text();
    describe(text() !== "" && text() !== accessibleName(node));
    return bubble;
  }

  function place(element: HTMLElement): void {
    const anchor = node.getBoundingClientRect();
    // Measured unscaled: the closed bubble is drawn shrunk and lowered.
    element.style.transition = "none";
    element.style.transform = "none";
    const box = element.getBoundingClientRect();
    element.style.transform = "";
    void element.offsetWidth;
    element.style.transition = "";
    const width = window.innerWidth;
    const height = window.innerHeight;
    let left: number;
    let top: number;
    if (options.placement === "bottom-start") {
      left = anchor.left;
      top = anchor.bottom + gap;
      if (top + box.height > height - margin) top = anchor.top - gap - box.height;
    } else {
      left = anchor.left + anchor.width / 2 - box.width / 2;
      top = anchor.top - gap - box.height;
      if (top < margin) top = anchor.bottom + gap;
    }
    left = Math.min(Math.max(margin, left), Math.max(margin, width - margin - box.width));
    top = Math.min(Math.max(margin, top), Math.max(margin, height - margin - box.height));
    element.style.left = `${left}px`;
    element.style.top = `${top}px`;
  }

  function show(): void {
    cancelTimer();
    if (text() === "" || isDisabled(node)) return;
    const element = ensureBubble();
    place(element);
    element.setAttribute("data-open", "");
  }

  function hide(): void {
    cancelTimer();
    bubble?.removeAttribute("data-open");
  }

  function cancelTimer(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  const onEnter = () => {
    cancelTimer();
    if (text() === "" || isDisabled(node)) return;
    timer = setTimeout(show, options.delay ?? 500);
  };
  const onFocusIn = (event: FocusEvent) => {
    const target = event.target as Element;
    if (target.matches(":focus-visible")) show();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape") hide();
  };

  node.addEventListener("pointerenter", onEnter);
  node.addEventListener("pointerleave", hide);
  node.addEventListener("pointerdown", hide);
  node.addEventListener("focusin", onFocusIn);
  node.addEventListener("focusout", hide);
  node.addEventListener("keydown", onKey);
  if (text() !== "") ensureBubble();

  return {
    update(next: TooltipOptions) {
      options = next;
      if (text() === "") {
        hide();
        describe(false);
        return;
      }
      const element = ensureBubble();
      if (element.hasAttribute("data-open")) place(element);
    },
    destroy() {
      cancelTimer();
      describe(false);
      bubble?.remove();
      bubble = null;
      node.removeEventListener("pointerenter", onEnter);
      node.removeEventListener("pointerleave", hide);
      node.removeEventListener("pointerdown", hide);
      node.removeEventListener("focusin", onFocusIn);
      node.removeEventListener("focusout", hide);
      node.removeEventListener("keydown", onKey);
    },
  };
}

// The attachment form: the options are read again whenever they change, and
// the bubble follows without being rebuilt.
export function tooltipOf(options: () => TooltipOptions): Attachment<HTMLElement> {
  return (node) => {
    const handle = tooltip(node, untrack(options));
    $effect(() => handle.update(options()));
    return () => handle.destroy();
  };
}
