import { cleanup, render, screen, waitFor } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import Combobox from "./Combobox.svelte";
import Picker from "./Picker.svelte";
import { filterGroups, type PickerGroup } from "./picker";
import { reduceMotion } from "../preview/testing";

beforeEach(() => {
  reduceMotion();
});
afterEach(() => {
  vi.restoreAllMocks();
  cleanup();
});

const people: PickerGroup[] = [
  {
    label: "In this meeting",
    options: [
      { id: "ada", label: "Ada Lovelace", keywords: ["engineering"] },
      { id: "bob", label: "Bob Jones", meta: "Sales" },
    ],
  },
  {
    label: "Everyone",
    options: [
      { id: "ada", label: "Ada Lovelace" },
      { id: "jörg", label: "Jörg Straße", keywords: ["ÖFFENTLICH"] },
      { id: "eve", label: "Eve Adams", color: "#c2a05a" },
    ],
  },
  { label: "Nobody", options: [] },
];

const ids = (groups: PickerGroup[]) => groups.map((group) => `${group.label}: ${group.options.map((option) => option.id).join(",")}`);

describe("filterGroups", () => {
  it.each([
    ["", ["In this meeting: ada,bob", "Everyone: jörg,eve"]],
    ["   ", ["In this meeting: ada,bob", "Everyone: jörg,eve"]],
    ["ada", ["In this meeting: ada", "Everyone: eve"]],
    ["lovelace ada", ["In this meeting: ada"]],
    ["ada engineering", ["In this meeting: ada"]],
    ["JÖRG", ["Everyone: jörg"]],
    ["straße öffentlich", ["Everyone: jörg"]],
    ["ada sales", []],
    ["zed", []],
  ])("the query %j shows %o", (query, shown) => {
    expect(ids(filterGroups(people, query))).toEqual(shown);
  });
});

function renderPicker(props: Record<string, unknown> = {}) {
  const onselect = vi.fn();
  const user = userEvent.setup();
  render(Picker, { groups: people, label: "People", searchLabel: "Find a person", hint: "Enter picks", onselect, ...props });
  const input = screen.getByRole("combobox", { name: "Find a person" });
  input.focus();
  return { user, input, onselect };
}

const active = (input: HTMLElement) => document.getElementById(input.getAttribute("aria-activedescendant") ?? "")?.textContent?.trim();

describe("Picker", () => {
  it("is a combobox over a listbox, pointing at the active option and described by its hint", () => {
    const { input } = renderPicker();
    const list = screen.getByRole("listbox", { name: "People" });
    expect(input.getAttribute("aria-controls")).toBe(list.id);
    expect([input.getAttribute("aria-expanded"), input.getAttribute("aria-autocomplete")]).toEqual(["true", "list"]);
    expect(document.getElementById(input.getAttribute("aria-describedby")!)?.textContent).toBe("Enter picks");
    expect(screen.getAllByRole("option").map((option) => option.id)).toEqual(
      [0, 1, 2, 3].map((index) => expect.stringMatching(new RegExp(`^bd-pick-\\d+-${index}$`))),
    );
    expect(screen.getByRole("group", { name: "Everyone" })).toBeTruthy();
    expect(screen.queryByRole("group", { name: "Nobody" })).toBeNull();
  });

  it("moves the active row with Down and Up across options and actions, wrapping, and Enter picks it", async () => {
    const onAdd = vi.fn();
    const { user, input, onselect } = renderPicker({ actions: [{ id: "add", label: "Add person", onselect: onAdd }] });
    expect(active(input)).toBe("Ada Lovelace");
    await user.keyboard("{ArrowUp}");
    expect(active(input)).toBe("Add person");
    await user.keyboard("{Enter}");
    expect(onAdd).toHaveBeenCalledOnce();
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(active(input)).toMatch(/^Bob Jones/);
    await user.keyboard("{Enter}");
    expect(onselect).toHaveBeenCalledWith(expect.objectContaining({ id: "bob" }));
    expect(screen.getByRole("group", { name: "Actions" })).toBeTruthy();
  });

  it("starts from the top again when the query changes", async () => {
    const { user, input } = renderPicker();
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(active(input)).toBe("Jörg Straße");
    await user.type(input, "a");
    expect(active(input)).toBe("Ada Lovelace");
  });

  it("shows its empty text when nothing matches, and Enter then does nothing", async () => {
    const { user, input, onselect } = renderPicker({ emptyText: "Nobody by that name" });
    await user.type(input, "zed");
    expect(screen.getByText("Nobody by that name")).toBeTruthy();
    expect(input.getAttribute("aria-activedescendant")).toBeNull();
    await user.keyboard("{Enter}{ArrowDown}{Enter}");
    expect(onselect).not.toHaveBeenCalled();
  });

  it("says No matches without its own empty text; a click picks a row and the pointer makes it active", async () => {
    const { user, input, onselect } = renderPicker();
    await user.type(input, "zzz");
    expect(screen.getByText("No matches")).toBeTruthy();
    await user.clear(input);
    const eve = screen.getByRole("option", { name: /Eve Adams/ });
    await user.hover(eve);
    expect(eve.getAttribute("aria-selected")).toBe("true");
    await user.click(eve);
    expect(onselect).toHaveBeenCalledWith(expect.objectContaining({ id: "eve" }));
    expect(document.activeElement).toBe(input);
  });
});

describe("Combobox", () => {
  it("is named by its label and text, opens its picker with the search focused, and a choice closes and reports", async () => {
    const user = userEvent.setup();
    const onselect = vi.fn();
    render(Combobox, { label: "Speaker", placeholder: "Unknown", groups: people, searchLabel: "Find a person", onselect });
    const pill = screen.getByRole("button", { name: "Speaker: Unknown" });
    expect(pill.getAttribute("aria-haspopup")).toBe("dialog");
    await user.click(pill);
    expect(pill.getAttribute("aria-expanded")).toBe("true");
    const search = await screen.findByRole("combobox", { name: "Find a person" });
    await waitFor(() => expect(document.activeElement).toBe(search));
    await user.type(search, "bob");
    await user.keyboard("{Enter}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(onselect).toHaveBeenCalledWith(expect.objectContaining({ id: "bob" }));
    expect(document.activeElement).toBe(pill);
    // The query was cleared for the next time.
    await user.click(pill);
    expect((await screen.findByRole<HTMLInputElement>("combobox")).value).toBe("");
  });
});
