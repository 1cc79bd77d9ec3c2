import { cleanup, render, screen, waitFor } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { translator } from "../../lib/i18n/translate.svelte";
import type { IntentBinding, PaletteItem, PaletteProvider, Proposal } from "../../lib/palette/types";
import CommandPalette from "./CommandPalette.svelte";
import { reduceMotion } from "../../lib/preview/testing";

beforeEach(() => {
  translator.setLanguage("en");
  reduceMotion();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  cleanup();
});

const item = (id: string, title: string, extra: Partial<PaletteItem> = {}): PaletteItem => ({ id, title, glyph: "·", run: vi.fn(), ...extra });

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

function show(providers: PaletteProvider[], extra: Record<string, unknown> = {}) {
  const user = userEvent.setup();
  const onrun = vi.fn();
  render(CommandPalette, { open: true, providers, app: "norv", os: "linux", onrun, ...extra });
  const input = screen.getByRole("combobox", { name: "Search or run a command" });
  return { user, input, onrun };
}

const selected = () => document.querySelector("[role=option][aria-selected=true]")?.getAttribute("data-id");

describe("CommandPalette", () => {
  it("names the sources that failed to load and still shows the others", async () => {
    const { user, input } = show([
      { id: "meetings", label: "Meetings", kind: "content", load: () => [item("m:1", "Weekly sync")] },
      { id: "tasks", label: "Tasks", kind: "content", load: () => Promise.reject(new Error("offline")) },
      { id: "people", label: "People", kind: "content", load: () => Promise.reject(new Error("offline")) },
    ]);
    await user.type(input, "weekly");
    await screen.findByText("Not everything loaded: Tasks, People");
    expect(selected()).toBe("m:1");
    await waitFor(() => expect(screen.getByRole("status", { name: "" }).textContent).toBe("1 results"));
  });

  it("keeps the selected item selected by its id when a source answers later", async () => {
    const later = deferred<PaletteItem[]>();
    const { user, input } = show([
      { id: "a", label: "A", kind: "content", load: () => [item("a:1", "Plan alpha"), item("a:2", "Plan beta")] },
      { id: "b", label: "B", kind: "content", boost: 50, load: () => [], query: () => later.promise },
    ]);
    await user.type(input, "plan");
    await user.keyboard("{ArrowDown}");
    expect(selected()).toBe("a:2");
    later.resolve([item("b:1", "Plan gamma")]);
    // The boosted source now comes first; the selection moves with its item.
    await waitFor(() => expect(document.querySelector("[role=option]")?.getAttribute("data-id")).toBe("b:1"));
    expect(selected()).toBe("a:2");
  });

  it("runs an item after closing, with its secondary action on Ctrl+Enter, and skips a disabled one", async () => {
    const secondary = vi.fn();
    const first = item("a:1", "Knock Sam", { secondary: { label: "chat", run: secondary } });
    const off = item("a:2", "Knock Robin", { disabled: true });
    const { user, input, onrun } = show([{ id: "a", label: "A", kind: "content", load: () => [first, off] }]);
    await user.type(input, "knock");
    expect(screen.getByTestId("palette-footer").textContent).toContain("chat");
    await user.keyboard("{Control>}{Enter}{/Control}");
    await waitFor(() => expect(secondary).toHaveBeenCalledOnce());
    expect(first.run).not.toHaveBeenCalled();
    expect(onrun).toHaveBeenCalledWith(first);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(off.run).not.toHaveBeenCalled();
  });

  it("offers the request row for a sentence and reports an empty or failed resolution", async () => {
    // Made when asked for: a rejection made early counts as unhandled until then.
    const answers = [() => Promise.resolve([] as Proposal[]), () => Promise.reject(new Error("model crashed"))];
    const intent: IntentBinding = { availability: { state: "ready" }, resolve: vi.fn(() => answers.shift()!()) };
    const { user, input } = show([{ id: "a", label: "A", kind: "content", load: () => [] }], { intent });
    await user.type(input, "start a timer now");
    expect(selected()).toBe("intent:request");
    expect(screen.getByTestId("palette-footer").textContent).toContain("get a proposal");
    await user.keyboard("{Enter}");
    await screen.findByTestId("palette-notice");
    expect(screen.getByTestId("palette-notice").textContent).toBe("I didn't find a command in that.");
    expect(intent.resolve).toHaveBeenCalledWith("start a timer now");
    // The notice hides the row until the query changes.
    expect(document.querySelector('[data-id="intent:request"]')).toBeNull();
    await user.type(input, "!");
    await user.keyboard("{Enter}");
    await waitFor(() => expect(screen.getByTestId("palette-notice").textContent).toBe("No proposal came back. Try again or search directly."));
  });

  it("chooses among proposals, changes a fact, and returns to the chosen one with Escape", async () => {
    const run = vi.fn();
    const proposal = (id: string, project: string): Proposal => ({
      id,
      app: "wesk",
      title: `Start a timer ${id}`,
      facts: [
        {
          id: "project",
          label: "Project",
          value: project,
          assumed: true,
          choice: { options: [{ value: "p1", label: "Relaunch" }, { value: "p2", label: "Support" }], value: "p1" },
        },
        { id: "note", label: "Note", value: "", assumed: false },
      ],
      run,
      choose: (factId, value) => ({ ...proposal(id, value === "p2" ? "Support" : project), title: `Changed ${factId} to ${value}` }),
    });
    const intent: IntentBinding = {
      availability: { state: "cloud", host: "api.example.com" },
      resolve: () => Promise.resolve([proposal("one", "Relaunch"), proposal("two", "Relaunch"), proposal("three", "x"), proposal("four", "y")]),
    };
    const { user, input } = show([{ id: "a", label: "A", kind: "content", load: () => [] }], { intent });
    await user.type(input, "track time on relaunch");
    expect(screen.getByText("The sentence goes to api.example.com")).toBeTruthy();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(screen.getAllByRole("option").map((row) => row.getAttribute("data-id"))).toEqual(["proposal:one", "proposal:two", "proposal:three"]));
    expect(screen.getAllByRole("option")[0]!.textContent).toContain("Command · Wesk · Relaunch");
    await user.keyboard("{ArrowDown}{Enter}");
    const confirm = await screen.findByTestId("palette-confirm");
    expect(confirm.textContent).toContain("Start a timer two");
    expect(confirm.textContent).toContain("empty");
    expect(confirm.textContent).toContain("assumed");
    await waitFor(() => expect(document.activeElement?.textContent?.trim()).toBe("Run"));
    await user.click(screen.getByRole("button", { name: /Project/ }));
    await user.click(await screen.findByRole("menuitemradio", { name: "Support" }));
    await screen.findByText("Changed project to p2");
    await user.keyboard("{Escape}");
    await waitFor(() => expect(selected()).toBe("proposal:two"));
    expect(screen.getAllByRole("option")[1]!.textContent).toContain("Changed project to p2");
    await user.keyboard("{Escape}");
    await waitFor(() => expect(selected()).toBe("intent:request"));
    expect(run).not.toHaveBeenCalled();
  });
});
