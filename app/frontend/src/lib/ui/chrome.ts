// The pure rules of the window chrome: badge texts, pager numbers and the
// keys the sidebar and page header answer.
import type { Platform } from "./keys";

export function badgeText(badge: number | string | null | undefined): string {
  if (typeof badge === "number") {
    if (!Number.isFinite(badge) || badge <= 0) return "";
    return badge > 99 ? "99+" : String(Math.trunc(badge));
  }
  const text = (badge ?? "").trim();
  return text === "0" ? "" : text;
}

export interface PagerNumbers {
  index: number;
  total: number;
  hasPrevious: boolean;
  hasNext: boolean;
}

export function pagerNumbers(position: number, count: number): PagerNumbers {
  const total = Number.isFinite(count) && count >= 0 ? Math.trunc(count) : 0;
  const index = total === 0 ? 0 : Math.min(Math.max(Number.isFinite(position) ? Math.trunc(position) : 1, 1), total);
  return { index, total, hasPrevious: index > 1, hasNext: index < total };
}

// The platform's command modifier alone: Cmd on a Mac, Ctrl elsewhere.
export function commandOnly(event: KeyboardEvent, platform: Platform): boolean {
  return platform === "mac" ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
}

export function isSidebarShortcut(event: KeyboardEvent, platform: Platform): boolean {
  if (!commandOnly(event, platform) || event.altKey || event.shiftKey) return false;
  return event.key === "\\" || event.code === "Backslash";
}

export function isPrimaryKey(event: KeyboardEvent): boolean {
  return event.key === "Enter" && (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && !event.isComposing;
}

const outOfReach = "[inert], dialog, [role=dialog], [role=alertdialog]";

function rendered(element: HTMLElement): boolean {
  return typeof element.checkVisibility === "function" ? element.checkVisibility() : element.getClientRects().length > 0;
}

// The page's primary action: the first marked element that is on screen and
// not inside a dialog, an inert region or the hidden part given.
export function findPrimary(scope: ParentNode, hidden?: Element | null): HTMLElement | null {
  for (const element of scope.querySelectorAll<HTMLElement>("[data-bd-primary]")) {
    if (hidden?.contains(element)) continue;
    if (element.closest(outOfReach) === null && rendered(element)) return element;
  }
  return null;
}

export function isDisabledControl(element: HTMLElement): boolean {
  return element.hasAttribute("disabled") || element.getAttribute("aria-disabled") === "true";
}
