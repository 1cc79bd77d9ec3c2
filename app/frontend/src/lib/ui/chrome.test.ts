import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { createRawSnippet } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import PanelFrame from "./PanelFrame.svelte";
import SidebarItem from "./SidebarItem.svelte";
import SidebarNav from "./SidebarNav.svelte";
import StatusHeader from "./StatusHeader.svelte";
import { badgeText, pagerNumbers } from "./chrome";
import PageHarness from "./fixtures/PageHarness.svelte";
import { layerStack } from "./layers.svelte";
import { reduceMotion } from "../preview/testing";

beforeEach(() => {
  reduceMotion();
});
afterEach(() => {
  vi.restoreAllMocks();
  cleanup();
});

describe("badge and pager numbers", () => {
  it.each([
    [3, "3"],
    [99, "99"],
    [150, "99+"],
    [2.7, "2"],
    [0, ""],
    [-4, ""],
    [Number.NaN, ""],
    [Number.POSITIVE_INFINITY, ""],
    [" new ", "new"],
    ["0", ""],
    ["", ""],
    [undefined, ""],
  ])("the badge %j reads %j", (badge, text) => {
    expect(badgeText(badge)).toBe(text);
  });

  it.each([
    [2, 5, 2, 5, true, true],
    [1, 5, 1, 5, false, true],
    [5, 5, 5, 5, true, false],
    [9, 5, 5, 5, true, false],
    [-3, 5, 1, 5, false, true],
    [Number.NaN, 5, 1, 5, false, true],
    [2.9, 5.5, 2, 5, true, true],
    [1, 0, 0, 0, false, false],
    [1, -2, 0, 0, false, false],
    [1, Number.POSITIVE_INFINITY, 0, 0, false, false],
  ])("position %s of %s is %s of %s", (position, count, index, total, hasPrevious, hasNext) => {
    expect(pagerNumbers(position, count)).toEqual({ index, total, hasPrevious, hasNext });
  });
});

describe("SidebarItem", () => {
  it.each([
    [{ badge: 150 }, "Inbox, 99+", "99+"],
    [{ badge: 4, badgeLabel: "4 unread" }, "Inbox, 4 unread", "4"],
    [{ badge: 0 }, "Inbox", null],
    [{ badge: "0" }, "Inbox", null],
  ])("with %o is named %j and shows %j", (props, name, shown) => {
    render(SidebarItem, { label: "Inbox", icon: "notes", ...props });
    const row = screen.getByRole("button", { name });
    const badge = [...row.querySelectorAll("span")].find((span) => span.textContent === shown && span.children.length === 0);
    if (shown === null) expect(row.textContent?.trim()).toBe("Inbox");
    else expect(badge?.getAttribute("aria-hidden") ?? null).toBe("badgeLabel" in props ? "true" : null);
  });

  it("marks the current row as the page, with its accent bar and the accent dot", () => {
    render(SidebarItem, { label: "Settings", icon: "settings", current: true });
    const row = screen.getByRole("button", { name: "Settings" });
    expect(row.getAttribute("aria-current")).toBe("page");
    expect(row.classList.contains("bd-nav-current")).toBe(true);
    expect(row.querySelector(".animate-bd-bar")).not.toBeNull();
  });

  it("shows a tooltip of its label and shortcut, and only a dot for its badge when compact", async () => {
    const user = userEvent.setup();
    render(SidebarItem, { label: "Search", icon: "search", badge: 3, alert: true, compact: true, shortcut: ["mod", "k"], platform: "linux" });
    const row = screen.getByRole("button", { name: "Search, 3" });
    expect(row.querySelector(".bd-dot")).not.toBeNull();
    expect(row.textContent).not.toContain("3");
    row.focus();
    await user.keyboard("{Tab}{Shift>}{Tab}{/Shift}");
    await waitFor(() => expect(document.querySelector("[role=tooltip][data-open]")?.textContent).toBe("Search (Ctrl+K)"));
  });
});

const groups = [
  {
    id: "main",
    label: "Library",
    items: [
      { id: "today", label: "Today", icon: "today" as const, current: true },
      { id: "meetings", label: "Meetings", icon: "camera" as const, badge: 2 },
    ],
  },
  { id: "more", label: "More", items: [{ id: "people", label: "People", icon: "people" as const }] },
];

describe("Sidebar", () => {
  it.each([
    ["linux", { ctrlKey: true }, true],
    ["linux", { metaKey: true }, false],
    ["linux", { ctrlKey: true, shiftKey: true }, false],
    ["linux", { ctrlKey: true, metaKey: true }, false],
    ["mac", { metaKey: true }, true],
    ["mac", { ctrlKey: true }, false],
  ] as const)("on %s the keys %o toggle it: %s", async (platform, modifiers, toggles) => {
    const ontoggle = vi.fn();
    render(SidebarNav, { groups, platform, ontoggle });
    const nav = screen.getByRole("navigation", { name: "Sections" });
    expect(nav.dataset.compact).toBe("false");
    await fireEvent.keyDown(window, { key: "\\", code: "Backslash", ...modifiers });
    expect(nav.dataset.compact).toBe(toggles ? "true" : "false");
    if (toggles) expect(ontoggle).toHaveBeenCalledWith(true);
    // By key position too (a layout where the key gives another character).
    await fireEvent.keyDown(window, { key: "#", code: "Backslash", ...modifiers });
    expect(nav.dataset.compact).toBe("false");
  });

  it("names its toggle after what it does, with the shortcut in the tooltip", async () => {
    const user = userEvent.setup();
    render(SidebarNav, { groups, platform: "linux" });
    const toggle = screen.getByRole("button", { name: "Collapse sidebar" });
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    await user.click(toggle);
    const expand = screen.getByRole("button", { name: "Expand sidebar" });
    expect(expand.getAttribute("aria-expanded")).toBe("false");
    expand.focus();
    await user.keyboard("{Tab}{Shift>}{Tab}{/Shift}");
    await waitFor(() => expect(document.querySelector("[role=tooltip][data-open]")?.textContent).toBe("Expand sidebar (Ctrl+\\)"));
  });

  it("heads a group with more than one item by its label, and labels the group by it while expanded", async () => {
    const user = userEvent.setup();
    render(SidebarNav, { groups, platform: "linux" });
    expect(screen.getByRole("group", { name: "Library" })).toBeTruthy();
    expect(screen.queryByText("More")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Collapse sidebar" }));
    expect(screen.queryByRole("group", { name: "Library" })).toBeNull();
  });

  it("does not toggle when it cannot collapse, or with the shortcut switched off", async () => {
    render(SidebarNav, { groups, platform: "linux", collapsible: false });
    await fireEvent.keyDown(window, { key: "\\", ctrlKey: true });
    expect(screen.getByRole("navigation").dataset.compact).toBe("false");
    cleanup();
    render(SidebarNav, { groups, platform: "linux", shortcut: false });
    await fireEvent.keyDown(window, { key: "\\", ctrlKey: true });
    expect(screen.getByRole("navigation").dataset.compact).toBe("false");
  });
});

function renderPage(props: Record<string, unknown> = {}) {
  const user = userEvent.setup();
  const onprimary = vi.fn();
  const view = render(PageHarness, { onprimary, ...props });
  return { user, onprimary, view };
}

describe("PageHeader", () => {
  it("has a script-focusable page title that is no tab stop", () => {
    renderPage();
    const title = screen.getByRole("heading", { level: 1, name: "Weekly sync" });
    expect([title.tabIndex, title.hasAttribute("data-bd-page-title")]).toEqual([-1, true]);
  });

  it.each([
    ["Control", true],
    ["Meta", true],
  ])("%s+Enter clicks the page's primary action", async (modifier) => {
    const { user, onprimary } = renderPage();
    await user.keyboard(`{${modifier}>}{Enter}{/${modifier}}`);
    expect(onprimary).toHaveBeenCalledOnce();
  });

  it("Ctrl+Enter does nothing with Shift held, for a disabled primary action, or while a dialog is open", async () => {
    const { user, onprimary, view } = renderPage();
    await user.keyboard("{Control>}{Shift>}{Enter}{/Shift}{/Control}");
    const modal = document.createElement("div");
    modal.setAttribute("aria-modal", "true");
    document.body.append(modal);
    await user.keyboard("{Control>}{Enter}{/Control}");
    modal.remove();
    const layer = layerStack.push({ kind: "dialog", escape: () => {}, element: () => null });
    await fireEvent.keyDown(window, { key: "Enter", ctrlKey: true });
    layerStack.remove(layer);
    await view.rerender({ primaryDisabled: true });
    await user.keyboard("{Control>}{Enter}{/Control}");
    expect(onprimary).not.toHaveBeenCalled();
  });

  it("while an empty state offers the primary action, hides its own and Ctrl+Enter runs the empty state's", async () => {
    const onempty = vi.fn();
    const { user, onprimary } = renderPage({ onempty });
    expect(screen.queryByRole("button", { name: "Export" })).toBeNull();
    await user.keyboard("{Control>}{Enter}{/Control}");
    expect(onempty).toHaveBeenCalledOnce();
    expect(onprimary).not.toHaveBeenCalled();
  });

  it("Alt+Down and Alt+Up page through the items, never past the ends", async () => {
    const { user } = renderPage({ index: 2, total: 3 });
    expect(screen.getByText("2 of 3")).toBeTruthy();
    await user.keyboard("{Alt>}{ArrowDown}{/Alt}");
    expect(screen.getByText("3 of 3")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Next" }) as HTMLButtonElement).disabled).toBe(true);
    await user.keyboard("{Alt>}{ArrowDown}{/Alt}");
    expect(screen.getByText("3 of 3")).toBeTruthy();
    await user.keyboard("{Alt>}{ArrowUp}{ArrowUp}{ArrowUp}{/Alt}");
    expect(screen.getByText("1 of 3")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Previous" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("leaves Alt+Down to a field being typed in", async () => {
    const { user } = renderPage({ index: 1, total: 3 });
    await user.click(screen.getByLabelText("Notes"));
    await user.keyboard("{Alt>}{ArrowDown}{/Alt}");
    expect(screen.getByText("1 of 3")).toBeTruthy();
  });

  it("shows a pager of nothing as 0 of 0 with both buttons disabled", () => {
    renderPage({ index: 4, total: 0 });
    expect(screen.getByText("0 of 0")).toBeTruthy();
    for (const name of ["Previous", "Next"]) expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("panel chrome", () => {
  it("the status header names the program, marks itself live and shows the live dot", () => {
    render(StatusHeader, {
      app: "norv",
      motion: "recording",
      live: true,
      role: "timer",
      statusLabel: "Recording for 2 minutes",
      status: createRawSnippet(() => ({ render: () => `<span>02:00</span>` })),
    });
    expect(screen.getByRole("img", { name: "norv" }).dataset.motion).toBe("recording");
    const status = screen.getByRole("timer", { name: "Recording for 2 minutes" });
    expect(status.querySelector(".bg-accent")?.getAttribute("aria-hidden")).toBe("true");
    expect(status.closest("header")?.dataset.live).toBe("true");
  });

  it.each([
    ["rounded", true],
    ["square", true],
    ["none", false],
  ] as const)("a %s panel frame draws its edge ring: %s", (kind, ring) => {
    const { container } = render(PanelFrame, { kind, children: createRawSnippet(() => ({ render: () => `<p>Body</p>` })) });
    const frame = container.querySelector<HTMLElement>("[data-bd-popover]")!;
    expect(frame.dataset.bdPopover).toBe(kind);
    expect(frame.querySelector(".inset-ring") !== null).toBe(ring);
  });
});
