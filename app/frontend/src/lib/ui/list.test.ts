import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import FilterBar from "./FilterBar.svelte";
import ListHarness from "./fixtures/ListHarness.svelte";
import { visibleChipCount } from "./filter_bar";
import { layerStack } from "./layers.svelte";
import {
  emptySelection,
  extend,
  fittingColumns,
  gridTemplate,
  neededWidth,
  toggle,
  toggleAll,
  type Column,
  type Selection,
} from "./selection";
import { reduceMotion } from "../preview/testing";

beforeEach(() => {
  reduceMotion();
});
afterEach(() => {
  vi.restoreAllMocks();
  cleanup();
});

const sel = (ids: string[], anchor: string | null = null): Selection => ({ ids: new Set(ids), anchor });
const plain = (selection: Selection) => ({ ids: [...selection.ids].sort(), anchor: selection.anchor });
const keys = ["a", "b", "c", "d", "e"];

describe("selection operations", () => {
  it.each([
    ["toggle adds and anchors", toggle(emptySelection, "b"), ["b"], "b"],
    ["toggle removes and still anchors", toggle(sel(["b", "c"], "c"), "b"), ["c"], "b"],
    ["extend without an anchor toggles", extend(emptySelection, "c", keys), ["c"], "c"],
    ["extend fills the range downwards", extend(sel(["b"], "b"), "d", keys), ["b", "c", "d"], "b"],
    ["extend fills the range upwards", extend(sel(["d"], "d"), "a", keys), ["a", "b", "c", "d"], "d"],
    ["extend keeps what was selected", extend(sel(["e", "b"], "b"), "c", keys), ["b", "c", "e"], "b"],
    ["extend to a key that cannot be selected changes nothing", extend(sel(["b"], "b"), "x", keys), ["b"], "b"],
    ["extend from an anchor that cannot be selected toggles", extend(sel(["b"], "x"), "c", keys), ["b", "c"], "c"],
    ["extend skips keys that cannot be selected", extend(sel(["a"], "a"), "e", ["a", "c", "e"]), ["a", "c", "e"], "a"],
    ["toggle all selects every key, keeping the anchor", toggleAll(sel(["b"], "b"), keys), keys, "b"],
    ["toggle all with everything selected clears it", toggleAll(sel(keys, "c"), keys), [], null],
    ["toggle all with nothing selectable selects nothing", toggleAll(emptySelection, []), [], null],
  ])("%s", (_, result, ids, anchor) => {
    expect(plain(result)).toEqual({ ids: [...ids].sort(), anchor });
  });
});

describe("columns", () => {
  const columns: Column[] = [
    { id: "title", label: "Title", width: "fill" },
    { id: "people", label: "People", width: 100, optional: true },
    { id: "length", label: "Length", width: 80.4 },
    { id: "when", label: "When", width: 120, optional: true },
  ];

  it("needs the fixed widths, 160 px per fill column, the gaps, the padding, the check box and the actions", () => {
    expect(neededWidth(columns, false, null)).toBe(160 + 100 + 80 + 120 + 3 * 12 + 32);
    expect(neededWidth(columns, true, 64)).toBe(160 + 100 + 80 + 120 + 3 * 12 + 32 + 40 + 64 + 12);
    expect(neededWidth([{ id: "x", label: "X", width: -20 }], false, null)).toBe(32);
  });

  it.each([
    [10_000, ["title", "people", "length", "when"]],
    [528, ["title", "people", "length", "when"]],
    [527, ["title", "people", "length"]],
    [396, ["title", "people", "length"]],
    [395, ["title", "length"]],
    [100, ["title", "length"]],
    [0, ["title", "people", "length", "when"]],
  ])("at %s px keeps %o, dropping optional columns from the end", (width, kept) => {
    expect(fittingColumns(columns, width, false, null).map((column) => column.id)).toEqual(kept);
  });

  it("lays fixed columns at their rounded widths and shares the rest among fill columns", () => {
    expect(gridTemplate(columns)).toBe("minmax(0, 1fr) 100px 80px 120px");
  });
});

const rowCell = (id: string) => document.querySelector<HTMLElement>(`[data-row-key="${id}"]`)!;
const selectedIds = () =>
  screen
    .getAllByRole("row")
    .filter((row) => row.getAttribute("aria-selected") === "true")
    .map((row) => row.querySelector<HTMLElement>("[data-row-key]")!.dataset.rowKey);

function renderList(props: Record<string, unknown> = {}) {
  const user = userEvent.setup();
  const onopen = vi.fn();
  render(ListHarness, { onopen, ...props });
  return { user, onopen };
}

describe("SelectableList", () => {
  it("is a table of grouped rows whose check boxes are named by the row; empty groups are left out", () => {
    renderList();
    expect(screen.getByRole("table", { name: "Meetings" })).toBeTruthy();
    expect(screen.getByText("Today")).toBeTruthy();
    expect(screen.queryByText("Nothing")).toBeNull();
    const box = screen.getByRole("checkbox", { name: "Meeting c" });
    expect(box.tabIndex).toBe(-1);
    // Only the focus row is a tab stop.
    expect(["a", "b", "c"].map((id) => rowCell(id).tabIndex)).toEqual([0, -1, -1]);
    expect(screen.getAllByRole("columnheader").map((cell) => cell.textContent?.trim())).toEqual(["", "Title", "When"]);
  });

  it("moves its focus row with J and K or the arrows, stopping at the ends", async () => {
    const { user } = renderList();
    await user.keyboard("j");
    expect(document.activeElement).toBe(rowCell("a"));
    await user.keyboard("jJ{ArrowDown}");
    expect(document.activeElement).toBe(rowCell("d"));
    await user.keyboard("jjj");
    expect(document.activeElement).toBe(rowCell("e"));
    await user.keyboard("k{ArrowUp}");
    expect(document.activeElement).toBe(rowCell("c"));
    await user.keyboard("{Home}");
    expect(document.activeElement).toBe(rowCell("a"));
    await user.keyboard("{End}");
    expect(document.activeElement).toBe(rowCell("e"));
    expect(rowCell("e").tabIndex).toBe(0);
  });

  it("from outside the list K starts at the last row, and Home does nothing", async () => {
    const { user } = renderList();
    await user.keyboard("{Home}");
    expect(document.activeElement).toBe(document.body);
    await user.keyboard("k");
    expect(document.activeElement).toBe(rowCell("e"));
  });

  it("X toggles the focus row and Shift+J extends from the anchor", async () => {
    const { user } = renderList();
    await user.keyboard("jjx");
    expect(selectedIds()).toEqual(["b"]);
    await user.keyboard("{Shift>}jj{/Shift}");
    expect(selectedIds()).toEqual(["b", "c", "d"]);
    expect(document.activeElement).toBe(rowCell("d"));
    await user.keyboard("{Shift>}kkk{/Shift}");
    expect(selectedIds()).toEqual(["a", "b", "c", "d"]);
    expect(screen.getByRole("toolbar", { name: "Selected meetings" }).textContent).toContain("4 selected");
  });

  it("Shift+Down from outside the list selects the first row and stays there", async () => {
    const { user } = renderList();
    await user.keyboard("{Shift>}{ArrowDown}{/Shift}");
    expect(selectedIds()).toEqual(["a"]);
    expect(document.activeElement).toBe(rowCell("a"));
  });

  it("Shift+Down after the anchor's row left the list starts the range at the focus row", async () => {
    const user = userEvent.setup();
    const rows = ["a", "b", "c", "d"].map((id) => ({ id, title: `Meeting ${id}` }));
    const { rerender } = render(ListHarness, { rows });
    await user.keyboard("jjx");
    expect(selectedIds()).toEqual(["b"]);
    await rerender({ rows: rows.filter((row) => row.id !== "b") });
    await user.keyboard("j{Shift>}j{/Shift}");
    expect(document.activeElement).toBe(rowCell("c"));
    expect(selectedIds()).toEqual(["a", "c"]);
  });

  it("Shift+Down over a row that cannot be selected moves focus without adding it", async () => {
    const rows = [
      { id: "a", title: "Meeting a" },
      { id: "b", title: "Meeting b", locked: true },
      { id: "c", title: "Meeting c" },
    ];
    const { user } = renderList({ rows, selectable: "unlocked" });
    await user.keyboard("j{Shift>}j{/Shift}");
    expect(document.activeElement).toBe(rowCell("b"));
    expect(selectedIds()).toEqual(["a"]);
    expect(screen.queryByRole("checkbox", { name: "Meeting b" })).toBeNull();
    await user.keyboard("{Shift>}j{/Shift}");
    expect(selectedIds()).toEqual(["a", "c"]);
    await user.keyboard("kx");
    expect(selectedIds()).toEqual(["a", "c"]);
  });

  it.each([
    ["linux", "{Control>}a{/Control}", "{Meta>}a{/Meta}"],
    ["mac", "{Meta>}a{/Meta}", "{Control>}a{/Control}"],
  ] as const)("on %s %s toggles all and the other modifier does nothing", async (platform, keys, other) => {
    const { user } = renderList({ platform });
    await user.keyboard(other);
    expect(selectedIds()).toEqual([]);
    await user.keyboard(keys);
    expect(selectedIds()).toEqual(["a", "b", "c", "d", "e"]);
    await user.keyboard(keys);
    expect(selectedIds()).toEqual([]);
  });

  it("the select-all box shows some, all or none, and selects the missing rows", async () => {
    const { user } = renderList();
    const all = screen.getByRole<HTMLInputElement>("checkbox", { name: "Select all" });
    await user.click(screen.getByRole("checkbox", { name: "Meeting b" }));
    expect([all.checked, all.indeterminate]).toEqual([false, true]);
    await user.click(all);
    expect(selectedIds()).toEqual(["a", "b", "c", "d", "e"]);
    expect([all.checked, all.indeterminate]).toEqual([true, false]);
    await user.click(all);
    expect(selectedIds()).toEqual([]);
  });

  it("a first Shift-click toggles just that row; the second selects the range", async () => {
    const { user } = renderList();
    await user.keyboard("{Shift>}");
    await user.click(screen.getByRole("checkbox", { name: "Meeting b" }));
    expect(selectedIds()).toEqual(["b"]);
    await user.click(screen.getByRole("checkbox", { name: "Meeting d" }));
    expect(selectedIds()).toEqual(["b", "c", "d"]);
    await user.keyboard("{/Shift}");
    expect(rowCell("d").tabIndex).toBe(0);
  });

  it("a click on a row opens it; with Ctrl it toggles and with Shift it extends instead", async () => {
    const { user, onopen } = renderList();
    await user.click(rowCell("c"));
    expect(onopen).toHaveBeenCalledWith("c");
    await user.keyboard("{Control>}");
    await user.click(rowCell("a"));
    await user.keyboard("{/Control}{Shift>}");
    await user.click(rowCell("c"));
    await user.keyboard("{/Shift}");
    expect(selectedIds()).toEqual(["a", "b", "c"]);
    expect(onopen).toHaveBeenCalledOnce();
  });

  it("J typed into a search field types and leaves the list alone", async () => {
    const { user } = renderList();
    const search = screen.getByRole("searchbox", { name: "Search meetings" });
    await user.click(search);
    await user.keyboard("jx");
    expect((search as HTMLInputElement).value).toBe("jx");
    expect(document.activeElement).toBe(search);
    expect(selectedIds()).toEqual([]);
  });

  it("Escape clears the selection and goes no further", async () => {
    const { user } = renderList();
    const later = vi.fn();
    window.addEventListener("keydown", later);
    try {
      await user.keyboard("jx");
      await user.keyboard("{Escape}");
      expect(selectedIds()).toEqual([]);
      expect(later).not.toHaveBeenCalledWith(expect.objectContaining({ key: "Escape" }));
      // With nothing selected Escape passes on.
      await user.keyboard("{Escape}");
      expect(later).toHaveBeenCalledWith(expect.objectContaining({ key: "Escape" }));
    } finally {
      window.removeEventListener("keydown", later);
    }
  });

  it("leaves Escape and its keys to an open dialog or layer", async () => {
    const { user } = renderList();
    await user.keyboard("jx");
    const modal = document.createElement("div");
    modal.setAttribute("aria-modal", "true");
    document.body.append(modal);
    await user.keyboard("{Escape}");
    expect(selectedIds()).toEqual(["a"]);
    modal.remove();
    const release = layerStack.push({ kind: "dialog", escape: () => {}, element: () => null });
    await user.keyboard("{Escape}j");
    expect(selectedIds()).toEqual(["a"]);
    layerStack.remove(release);
    await user.keyboard("{Escape}");
    expect(selectedIds()).toEqual([]);
  });

  it("the selection bar clears the selection and leaves when nothing is selected", async () => {
    const { user } = renderList();
    await user.keyboard("jx");
    await user.click(screen.getByRole("button", { name: "Clear selection" }));
    expect(selectedIds()).toEqual([]);
    await waitFor(() => expect(screen.queryByRole("toolbar")).toBeNull());
  });

  it("draws a long list's first rows at once and the rest over the next frames; End reaches the last row at once", async () => {
    const rows = Array.from({ length: 450 }, (_, n) => ({ id: `r${n}`, title: `Meeting ${n}` }));
    const { user } = renderList({ rows });
    expect(document.querySelectorAll("[data-row-key]")).toHaveLength(100);
    await user.keyboard("j{End}");
    expect(document.activeElement).toBe(rowCell("r449"));
    cleanup();
    renderList({ rows });
    await waitFor(() => expect(document.querySelectorAll("[data-row-key]")).toHaveLength(450), { timeout: 20_000 });
    // Selecting all reaches rows not yet drawn.
    await user.keyboard("{Control>}a{/Control}");
    expect(screen.getByRole("toolbar").textContent).toContain("450 selected");
  }, 30_000);

  it("draws only the rows near the view of a very long list, keeping its height; End and select-all reach the rest", async () => {
    const rows = Array.from({ length: 5000 }, (_, n) => ({ id: `r${n}`, title: `Meeting ${n}` }));
    const { user } = renderList({ rows });
    const drawn = document.querySelectorAll("[data-row-key]").length;
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(200);
    // The rows not drawn still take their room below the drawn ones.
    const group = [...document.querySelectorAll<HTMLElement>("[role=rowgroup]")].at(-1)!;
    expect(parseFloat(group.style.paddingBottom)).toBeGreaterThan(4000 * 30);
    await user.keyboard("j{End}");
    expect(document.activeElement).toBe(rowCell("r4999"));
    expect(rowCell("r0")).toBeNull();
    await user.keyboard("{Home}");
    expect(document.activeElement).toBe(rowCell("r0"));
    await user.keyboard("{Control>}a{/Control}");
    expect(screen.getByRole("toolbar").textContent).toContain("5000 selected");
  });

  it("a very long list of rows of two heights, scrolled down, settles instead of redrawing itself again and again", async () => {
    // Rows 42 px tall up to r1150 and 45 after, the list 50,000 px above
    // the view: a guess from the rows drawn now alone moves the drawn rows
    // from one part into the other, and back.
    const heights = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      if (this.getAttribute("role") !== "row") return 0;
      const key = this.querySelector("[data-row-key]")?.getAttribute("data-row-key");
      return key && Number(key.slice(1)) < 1150 ? 42 : 45;
    });
    const place = vi
      .spyOn(HTMLElement.prototype, "getBoundingClientRect")
      .mockReturnValue({ top: -50_000, bottom: -49_000, left: 0, right: 800, width: 800, height: 1000, x: 0, y: -50_000 } as DOMRect);
    try {
      const rows = Array.from({ length: 5000 }, (_, n) => ({ id: `r${n}`, title: `Meeting ${n}` }));
      renderList({ rows });
      const group = () => [...document.querySelectorAll<HTMLElement>("[role=rowgroup]")].at(-1)!;
      const firstDrawn = () => document.querySelector<HTMLElement>("[data-row-key]")?.dataset.rowKey;
      let settled = "";
      await waitFor(() => {
        const now = `${firstDrawn()} ${group().style.paddingBottom}`;
        const same = now === settled;
        settled = now;
        expect(same).toBe(true);
      });
      // Ten frames later nothing has moved.
      for (let frame = 0; frame < 10; frame += 1) await new Promise((resolve) => requestAnimationFrame(resolve));
      expect(`${firstDrawn()} ${group().style.paddingBottom}`).toBe(settled);
      expect(Number(firstDrawn()!.slice(1))).toBeGreaterThan(1000);
    } finally {
      heights.mockRestore();
      place.mockRestore();
    }
  });

  it("a very long list changed draws its view and the rows drawn before at once, the rest after the frame", async () => {
    const rows = Array.from({ length: 5000 }, (_, n) => ({ id: `r${n}`, title: `Meeting ${n}` }));
    const drawnKeys = () => [...document.querySelectorAll<HTMLElement>("[data-row-key]")].map((cell) => cell.dataset.rowKey);
    const { rerender } = render(ListHarness, { rows });
    const inView = drawnKeys().length;
    expect(inView).toBeGreaterThan(10);
    await waitFor(() => expect(drawnKeys().length).toBeGreaterThan(inView));
    const full = drawnKeys();
    const kept = rowCell(full.at(-2)!);
    // A row in front of them: the rows drawn before stay drawn at once, the same nodes.
    await rerender({ rows: [{ id: "new", title: "Meeting new" }, ...rows] });
    expect(drawnKeys()).toEqual(["new", ...full.slice(0, -1)]);
    expect(rowCell(full.at(-2)!)).toBe(kept);
    // Other rows altogether: the view first, its neighbours after the frame.
    const others = rows.map((row) => ({ ...row, id: `o${row.id}` }));
    await rerender({ rows: others });
    expect(drawnKeys()).toEqual(others.slice(0, inView).map((row) => row.id));
    await waitFor(() => expect(drawnKeys()).toEqual(others.slice(0, full.length).map((row) => row.id)));
  });

  it("shows its empty slot when no group has rows", () => {
    renderList({ rows: [] });
    expect(screen.getByText("No meetings")).toBeTruthy();
    expect(screen.queryByRole("table")).toBeNull();
  });
});

describe("FilterBar", () => {
  const widths = { group: 300, chips: [80, 80, 80, 80], gap: 6, plus: 40, chosen: 100 };
  it.each([
    ["everything fits", { ...widths, group: 338 }, 0, 4],
    ["the plus button takes the last chip's place", widths, 0, 3],
    ["a folded chosen chip needs room for its own button", widths, 3, 2],
    ["a chosen chip too wide to show falls back to the plus button", { ...widths, chosen: 400 }, 3, 3],
    ["nothing fits but the trailing control", { ...widths, group: 60 }, 0, 0],
  ])("%s", (_, given, chosenIndex, visible) => {
    expect(visibleChipCount(given, chosenIndex)).toBe(visible);
  });

  it("chooses a chip on click without toggling it, and reports only a change", async () => {
    const user = userEvent.setup();
    const onchoose = vi.fn();
    render(FilterBar, {
      chips: [
        { id: "all", label: "All", count: 12 },
        { id: "open", label: "Open", count: "" },
      ],
      chosen: "all",
      chipsLabel: "Show",
      searchLabel: "Search",
      onchoose,
    });
    const all = screen.getByRole("button", { name: /^All/ });
    expect(all.getAttribute("aria-pressed")).toBe("true");
    await user.click(all);
    expect(all.getAttribute("aria-pressed")).toBe("true");
    expect(onchoose).not.toHaveBeenCalled();
    const open = screen.getByRole("button", { name: "Open" });
    await user.click(open);
    expect(onchoose).toHaveBeenCalledWith("open");
    expect([all.getAttribute("aria-pressed"), open.getAttribute("aria-pressed")]).toEqual(["false", "true"]);
    expect(screen.getByRole("group", { name: "Show" })).toBeTruthy();
  });

  it("opens its filter panel from the filter button, marked while the filter is active", async () => {
    const user = userEvent.setup();
    const { createRawSnippet } = await import("svelte");
    render(FilterBar, {
      chips: [],
      chipsLabel: "Show",
      searchLabel: "Search",
      filterHint: "Filter meetings",
      filterActive: true,
      panel: createRawSnippet(() => ({ render: () => `<p>Only mine</p>` })),
    });
    const button = screen.getByRole("button", { name: /Filter/ });
    expect(screen.getByRole("img", { name: "active" })).toBeTruthy();
    expect([button.getAttribute("aria-haspopup"), button.getAttribute("title")]).toEqual(["dialog", "Filter meetings"]);
    await user.click(button);
    expect(await screen.findByRole("dialog", { name: "Filter meetings" })).toBeTruthy();
    expect(button.getAttribute("aria-expanded")).toBe("true");
    await fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
