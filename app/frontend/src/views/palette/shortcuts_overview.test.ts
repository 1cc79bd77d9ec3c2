import { cleanup, render, screen } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { translator } from "../../lib/i18n/translate.svelte";
import ShortcutsOverview, { type ShortcutGroup } from "./ShortcutsOverview.svelte";
import OverviewHarness from "./fixtures/OverviewHarness.svelte";
import { reduceMotion } from "../../lib/preview/testing";

beforeEach(() => {
  translator.setLanguage("en");
  reduceMotion();
});
afterEach(() => {
  vi.restoreAllMocks();
  cleanup();
});

const groups: ShortcutGroup[] = [
  {
    id: "window",
    label: "Window",
    items: [
      { label: "Go to a page", combos: [["mod", "1"], ["mod", "2"], ["mod", "6"]], joiner: "range" },
      { label: "Search", combos: [["mod", "k"], ["mod", "f"]], joiner: "or", suffix: "in lists" },
    ],
  },
  { id: "empty", label: "Empty", items: [] },
  { id: "global", label: "Everywhere", items: [], editable: true },
];

const rows = () => screen.getAllByTestId("shortcut-row").map((row) => row.textContent?.replace(/\s+/g, " ").replace(/ ?([–/]) ?/g, "$1").trim());

describe("ShortcutsOverview", () => {
  it("shows a range by its ends and alternatives with a slash, and leaves out empty groups", () => {
    render(ShortcutsOverview, { open: true, groups, os: "linux", oneditsettings: () => {} });
    expect(rows()).toEqual(["Go to a page Ctrl+1–Ctrl+6", "Search Ctrl+K/Ctrl+F in lists"]);
    expect(screen.queryByText("Empty")).toBeNull();
    expect(screen.queryByTestId("shortcuts-editable")).toBeNull();
  });

  it("opens on the computer's keyboard each time, whatever was chosen before", async () => {
    const user = userEvent.setup();
    const withEditable: ShortcutGroup[] = [
      groups[0]!,
      { id: "global", label: "Everywhere", items: [{ label: "Dictate", combos: [["ctrl", "alt", "x"]] }], editable: true },
    ];
    const edit = vi.fn();
    render(OverviewHarness, { groups: withEditable, oneditsettings: edit });
    await user.click(screen.getByRole("button", { name: "Open" }));
    expect(rows()[0]).toBe("Go to a page Ctrl+1–Ctrl+6");
    await user.click(screen.getByRole("radio", { name: "macOS" }));
    expect(rows()[0]).toBe("Go to a page ⌘1–⌘6");
    await user.click(screen.getByRole("button", { name: "Change them in Settings" }));
    expect(edit).toHaveBeenCalledOnce();
    await user.keyboard("{Escape}");
    await user.click(screen.getByRole("button", { name: "Open" }));
    expect(rows()[0]).toBe("Go to a page Ctrl+1–Ctrl+6");
  });
});
