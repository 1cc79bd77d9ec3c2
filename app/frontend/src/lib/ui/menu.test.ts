import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import Select from "./Select.svelte";
import MenuHarness from "./fixtures/MenuHarness.svelte";
import { isEmptyMenu, typeAheadTarget, type MenuItem } from "./menu";
import { place, placeSubmenu, popoverMaxHeight, type Rect } from "./placement";
import { reduceMotion } from "../preview/testing";

beforeEach(() => {
  reduceMotion();
});
afterEach(() => {
  vi.restoreAllMocks();
  cleanup();
});

const rect = (left: number, top: number, width: number, height: number): Rect => ({
  left,
  top,
  width,
  height,
  right: left + width,
  bottom: top + height,
});

describe("placement", () => {
  it.each([
    // anchor, element size, placement, expected left, top, side (window 1000 by 800, gap 4, margin 8)
    ["room below", rect(100, 100, 80, 30), [200, 300], "bottom-start", 100, 134, "bottom"],
    ["more room above", rect(100, 600, 80, 30), [200, 300], "bottom-start", 100, 296, "top"],
    ["fits above only", rect(100, 500, 80, 30), [200, 300], "bottom-start", 100, 196, "top"],
    ["no room anywhere, more below", rect(100, 300, 80, 30), [200, 700], "bottom-start", 100, 92, "bottom"],
    ["top wanted without room", rect(100, 50, 80, 30), [200, 300], "top-start", 100, 84, "bottom"],
    ["centred", rect(100, 100, 80, 30), [200, 50], "bottom-center", 40, 134, "bottom"],
    ["end aligned", rect(100, 100, 80, 30), [200, 50], "bottom-end", 8, 134, "bottom"],
    ["right edge", rect(950, 100, 40, 30), [200, 50], "bottom-start", 792, 134, "bottom"],
    ["half pixels", rect(100.4, 100.3, 80, 30), [200, 50], "bottom-start", 100, 134, "bottom"],
  ] as const)("%s", (_, anchor, [width, height], placement, left, top, side) => {
    expect(place(anchor, width, height, 1000, 800, placement, 4, 8)).toEqual({ left, top, side });
  });

  it("never places above the margin, even when the element is taller than the window", () => {
    expect(place(rect(10, 10, 10, 10), 50, 2000, 400, 300, "bottom-start", 4, 8).top).toBe(8);
  });

  it.each([
    ["fits right", rect(100, 200, 200, 30), 6 + 300, 195],
    ["fits left only", rect(700, 200, 200, 30), 700 - 6 - 200, 195],
    ["fits nowhere, more room right", rect(300, 200, 100, 30), 406, 195],
    ["near the top", rect(100, 2, 200, 30), 306, 8],
  ] as const)("a submenu %s", (_, row, left, top) => {
    const width = _ === "fits nowhere, more room right" ? 800 : 200;
    const placed = placeSubmenu(row, width, 100, 1000, 800);
    expect(placed.top).toBe(top);
    expect(placed.left).toBe(Math.min(left, 1000 - 8 - width));
  });

  it("gives a popover the larger room beside its anchor less 12 px, at least 120 px", () => {
    expect(popoverMaxHeight(rect(0, 100, 10, 30), 800, false)).toBe(800 - 130 - 12);
    expect(popoverMaxHeight(rect(0, 700, 10, 30), 800, false)).toBe(700 - 12);
    expect(popoverMaxHeight(rect(0, 50, 10, 30), 150, false)).toBe(120);
    expect(popoverMaxHeight(rect(0, 50, 10, 30), 800, true)).toBe(784);
  });
});

describe("menu model", () => {
  it.each([
    [[{ kind: "note", text: "Nothing here" }, { kind: "separator" }], true],
    [[{ kind: "group", label: "Empty", items: [] }], true],
    [[], true],
    [[{ kind: "group", label: "G", items: [{ label: "A" }] }], false],
    [[{ label: "A", disabled: true }], false],
  ] as [MenuItem[], boolean][])("%o is empty: %s", (items, empty) => {
    expect(isEmptyMenu(items)).toBe(empty);
  });

  const labels = ["Apple", "Banana", "Blueberry", "Cherry", "Blackberry", "Bread"];
  const on = labels.map(() => true);
  it.each([
    ["one letter moves past the focused row", 1, "b", 2],
    ["one letter wraps around", 5, "b", 1],
    ["a repeated letter keeps cycling", 2, "bb", 4],
    ["a word searches from the focused row itself", 1, "bl", 2],
    ["a word moves on when the focused row does not match", 0, "br", 5],
    ["no match", 0, "z", -1],
    ["German lower case", 0, "Ä", -1],
  ])("%s", (_, focused, buffer, target) => {
    expect(typeAheadTarget(labels, on, focused, buffer)).toBe(target);
  });

  it("skips disabled rows", () => {
    expect(typeAheadTarget(labels, [true, true, false, true, true, true], 1, "b")).toBe(4);
    expect(typeAheadTarget(["Äpfel", "Birnen"], [true, true], 1, "ä")).toBe(0);
  });
});

const focused = () => document.activeElement as HTMLElement | null;

async function openMenu(items: MenuItem[]) {
  const user = userEvent.setup();
  render(MenuHarness, { items });
  const button = screen.getByRole("button", { name: "Actions" });
  await user.click(button);
  const menu = await screen.findByRole("menu", { name: "Actions" });
  await waitFor(() => expect(menu.contains(focused())).toBe(true));
  return { user, button, menu };
}

describe("Menu", () => {
  const fruit = (onselect = vi.fn()): MenuItem[] => [
    { label: "Apple", onselect },
    { label: "Banana", disabled: true },
    { kind: "separator" },
    { label: "Blueberry" },
    { label: "Cherry", destructive: true },
  ];

  it("moves with Down, Up, Home and End over enabled rows, wrapping", async () => {
    const { user } = await openMenu(fruit());
    expect(focused()?.textContent?.trim()).toBe("Apple");
    await user.keyboard("{ArrowDown}");
    expect(focused()?.textContent?.trim()).toBe("Blueberry");
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(focused()?.textContent?.trim()).toBe("Apple");
    await user.keyboard("{ArrowUp}");
    expect(focused()?.textContent?.trim()).toBe("Cherry");
    await user.keyboard("{Home}");
    expect(focused()?.textContent?.trim()).toBe("Apple");
    await user.keyboard("{End}");
    expect(focused()?.textContent?.trim()).toBe("Cherry");
  });

  it("marks its rows as menu items that are no tab stops, disabled ones aria-disabled", async () => {
    const { menu } = await openMenu(fruit());
    const rows = screen.getAllByRole("menuitem");
    expect(rows.map((row) => row.textContent?.trim())).toEqual(["Apple", "Banana", "Blueberry", "Cherry"]);
    expect(rows.every((row) => row.tabIndex === -1)).toBe(true);
    expect(rows[1]!.getAttribute("aria-disabled")).toBe("true");
    expect(menu.id).toMatch(/^bd-menu-\d+$/);
    expect(screen.getByRole("button", { name: "Actions" }).getAttribute("aria-expanded")).toBe("true");
  });

  it("cycles through rows by their first letter and finds a word typed within 500 ms", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const items: MenuItem[] = ["Apple", "Banana", "Blueberry", "Blackberry", "Cherry"].map((label) => ({ label }));
      const { user } = await openMenu(items);
      const typed: string[] = [];
      for (let i = 0; i < 3; i++) {
        await user.keyboard("b");
        typed.push(focused()!.textContent!.trim());
      }
      expect(typed).toEqual(["Banana", "Blueberry", "Blackberry"]);
      vi.advanceTimersByTime(600);
      await user.keyboard("{Home}");
      await user.keyboard("bl");
      expect(focused()?.textContent?.trim()).toBe("Blueberry");
      vi.advanceTimersByTime(600);
      await user.keyboard("c");
      expect(focused()?.textContent?.trim()).toBe("Cherry");
    } finally {
      vi.useRealTimers();
    }
  });

  it("on a choice closes, returns focus to its button and then runs the handler", async () => {
    const order: string[] = [];
    const onselect = vi.fn(() => order.push(focused()?.textContent?.trim() ?? ""));
    const { user, button } = await openMenu(fruit(onselect));
    await user.keyboard("{Enter}");
    expect(screen.queryByRole("menu")).toBeNull();
    await waitFor(() => expect(onselect).toHaveBeenCalledOnce());
    expect(order).toEqual([button.textContent?.trim()]);
    expect(focused()).toBe(button);
  });

  it("focuses an enabled row the pointer moves over, never a disabled one", async () => {
    const { user } = await openMenu(fruit());
    await user.hover(screen.getByRole("menuitem", { name: "Cherry" }));
    expect(focused()?.textContent?.trim()).toBe("Cherry");
    await user.hover(screen.getByRole("menuitem", { name: "Banana" }));
    expect(focused()?.textContent?.trim()).toBe("Cherry");
  });

  it("does nothing for a click on a disabled row", async () => {
    const { user } = await openMenu(fruit());
    await user.click(screen.getByRole("menuitem", { name: "Banana" }));
    expect(screen.getByRole("menu")).toBeTruthy();
  });

  it("Escape closes it and gives focus back to its button", async () => {
    const { user, button } = await openMenu(fruit());
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    await waitFor(() => expect(focused()).toBe(button));
  });

  const nested = (onselect = vi.fn()): MenuItem[] => [
    { label: "Rename" },
    { kind: "submenu", label: "Move to", items: [{ label: "Inbox", onselect }, { label: "Archive" }] },
    { label: "Share" },
  ];

  it("opens a submenu with Right and closes it with Left, focus back on its row", async () => {
    const { user } = await openMenu(nested());
    await user.keyboard("{ArrowDown}");
    const row = screen.getByRole("menuitem", { name: "Move to" });
    expect(focused()).toBe(row);
    expect(row.getAttribute("aria-haspopup")).toBe("menu");
    await user.keyboard("{ArrowRight}");
    const sub = await screen.findByRole("menu", { name: "Move to" });
    await waitFor(() => expect(focused()?.textContent?.trim()).toBe("Inbox"));
    expect([row.getAttribute("aria-expanded"), row.getAttribute("aria-controls")]).toEqual(["true", sub.id]);
    expect(sub.id).toMatch(/^bd-menu-\d+-sub$/);
    // Keys in the submenu belong to it alone.
    await user.keyboard("{ArrowDown}");
    expect(focused()?.textContent?.trim()).toBe("Archive");
    expect(screen.getAllByRole("menu")).toHaveLength(2);
    await user.keyboard("{ArrowLeft}");
    expect(screen.queryByRole("menu", { name: "Move to" })).toBeNull();
    expect(focused()).toBe(row);
    expect(row.getAttribute("aria-expanded")).toBe("false");
  });

  it("Escape in a submenu closes only the submenu; Tab closes the whole menu", async () => {
    const { user } = await openMenu(nested());
    await user.keyboard("{ArrowDown}{ArrowRight}");
    await screen.findByRole("menu", { name: "Move to" });
    await waitFor(() => expect(focused()?.textContent?.trim()).toBe("Inbox"));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu", { name: "Move to" })).toBeNull();
    expect(screen.getByRole("menu", { name: "Actions" })).toBeTruthy();
    await waitFor(() => expect(focused()?.textContent?.trim()).toBe("Move to"));
    await user.keyboard("{ArrowRight}");
    await waitFor(() => expect(focused()?.textContent?.trim()).toBe("Inbox"));
    await user.keyboard("{Tab}");
    expect(screen.queryAllByRole("menu")).toHaveLength(0);
  });

  it("a choice in a submenu closes both menus and runs the handler", async () => {
    const onselect = vi.fn();
    const { user } = await openMenu(nested(onselect));
    await user.click(screen.getByRole("menuitem", { name: "Move to" }));
    await user.click(await screen.findByRole("menuitem", { name: "Inbox" }));
    expect(screen.queryAllByRole("menu")).toHaveLength(0);
    await waitFor(() => expect(onselect).toHaveBeenCalledOnce());
  });

  it("focusing another row of the parent closes the open submenu", async () => {
    const { user } = await openMenu(nested());
    await user.click(screen.getByRole("menuitem", { name: "Move to" }));
    await screen.findByRole("menu", { name: "Move to" });
    screen.getByRole("menuitem", { name: "Share" }).focus();
    await waitFor(() => expect(screen.queryByRole("menu", { name: "Move to" })).toBeNull());
  });

  it("closes on a press outside it and its button", async () => {
    const { user } = await openMenu(fruit());
    await user.click(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("opens at its last row with Up on the closed button", async () => {
    const user = userEvent.setup();
    render(MenuHarness, { items: fruit() });
    screen.getByRole("button", { name: "Actions" }).focus();
    await user.keyboard("{ArrowUp}");
    await screen.findByRole("menu");
    await waitFor(() => expect(focused()?.textContent?.trim()).toBe("Cherry"));
  });

  it("describes itself by its notes and shows radio check marks in their own column", async () => {
    await openMenu([
      { kind: "note", text: "Sorted by date" },
      { kind: "group", label: "Order", items: [{ kind: "radio", label: "Newest", checked: false }, { kind: "radio", label: "Oldest", checked: true }] },
    ]);
    const menu = screen.getByRole("menu");
    expect(document.getElementById(menu.getAttribute("aria-describedby")!)?.textContent).toBe("Sorted by date");
    expect(screen.getByRole("group", { name: "Order" })).toBeTruthy();
    const oldest = screen.getByRole("menuitemradio", { name: "Oldest" });
    expect(oldest.getAttribute("aria-checked")).toBe("true");
    // The checked radio row takes the first focus.
    await waitFor(() => expect(focused()).toBe(oldest));
  });
});

describe("ContextMenu", () => {
  it("opens at the pointer and not at all for a menu of notes and rules", async () => {
    const view = render(MenuHarness, { items: [{ label: "Copy" }] });
    const target = screen.getByTestId("target");
    await fireEvent.contextMenu(target, { clientX: 40, clientY: 60, detail: 1 });
    expect(await screen.findByRole("menu", { name: "Row actions" })).toBeTruthy();
    const marker = document.querySelector<HTMLElement>("[data-bd-menu-point]")!;
    expect([marker.style.left, marker.style.top]).toEqual(["40px", "60px"]);
    cleanup();

    render(MenuHarness, { items: [{ label: "Copy" }], contextItems: [{ kind: "note", text: "Nothing" }, { kind: "separator" }] });
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 });
    screen.getByTestId("target").dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(screen.queryByRole("menu")).toBeNull();
    void view;
  });

  it("a second request while open moves the menu's point, and leaving takes the marker along", async () => {
    const view = render(MenuHarness, { items: [{ label: "Copy" }] });
    const target = screen.getByTestId("target");
    await fireEvent.contextMenu(target, { clientX: 40, clientY: 60, detail: 1 });
    await screen.findByRole("menu");
    await fireEvent.contextMenu(target, { clientX: 90, clientY: 20, detail: 1 });
    const markers = document.querySelectorAll<HTMLElement>("[data-bd-menu-point]");
    expect([...markers].map((marker) => [marker.style.left, marker.style.top])).toEqual([["90px", "20px"]]);
    view.unmount();
    expect(document.querySelector("[data-bd-menu-point]")).toBeNull();
  });

  it("opened from the keyboard sits at the bottom-left corner of its element", async () => {
    render(MenuHarness, { items: [{ label: "Copy" }] });
    const target = screen.getByTestId("target");
    vi.spyOn(target, "getBoundingClientRect").mockReturnValue(rect(30, 70, 100, 24) as DOMRect);
    await fireEvent.contextMenu(target, { clientX: 0, clientY: 0, detail: 0 });
    await screen.findByRole("menu");
    const marker = document.querySelector<HTMLElement>("[data-bd-menu-point]")!;
    expect([marker.style.left, marker.style.top]).toEqual(["30px", "94px"]);
  });
});

describe("Select", () => {
  const options = [
    { value: "de", label: "German" },
    { value: "en", label: "English" },
    { value: "fr", label: "French", disabled: true },
    { value: "it", label: "Italian" },
  ];

  it("opens with Up on the last option and with Down on the current one", async () => {
    const user = userEvent.setup();
    render(Select, { options, value: "en", label: "Language" });
    const button = screen.getByRole("button", { name: "Language" });
    expect(button.textContent).toContain("English");
    button.focus();
    await user.keyboard("{ArrowUp}");
    await screen.findByRole("menu");
    await waitFor(() => expect(focused()?.textContent?.trim()).toBe("Italian"));
    await user.keyboard("{Escape}");
    await waitFor(() => expect(focused()).toBe(button));
    await user.keyboard("{ArrowDown}");
    await waitFor(() => expect(focused()?.textContent?.trim()).toBe("English"));
    expect(screen.getByRole("menuitemradio", { name: "English" }).getAttribute("aria-checked")).toBe("true");
  });

  it("reports a new choice, not the current one, and gives focus back to its button", async () => {
    const user = userEvent.setup();
    const onchange = vi.fn();
    const { container } = render(Select, { options, value: "en", label: "Language", name: "lang", onchange });
    const button = screen.getByRole("button", { name: "Language" });
    await user.click(button);
    await user.click(await screen.findByRole("menuitemradio", { name: "English" }));
    await waitFor(() => expect(focused()).toBe(button));
    expect(onchange).not.toHaveBeenCalled();
    await user.click(button);
    await user.click(await screen.findByRole("menuitemradio", { name: "German" }));
    await waitFor(() => expect(onchange).toHaveBeenCalledWith("de"));
    expect(container.querySelector<HTMLInputElement>("input[type=hidden]")!.value).toBe("de");
    expect(button.textContent).toContain("German");
  });
});
