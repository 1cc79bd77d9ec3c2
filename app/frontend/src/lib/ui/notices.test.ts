import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import * as copy from "../copy";
import { uiKitEnglish, uiKitGerman } from "../i18n/ui_kit";
import AutosaveStatus from "./AutosaveStatus.svelte";
import Disclosure from "./Disclosure.svelte";
import ErrorBanner from "./ErrorBanner.svelte";
import EmptyStates from "./fixtures/EmptyStates.svelte";
import ButtonHarness from "./fixtures/ButtonHarness.svelte";
import LoadState from "./LoadState.svelte";
import { primaryEmptyStates } from "./page_primary.svelte";
import SearchField from "./SearchField.svelte";
import { createRawSnippet } from "svelte";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("error banner", () => {
  it.each([
    ["writes", () => Promise.resolve(), "Copied"],
    ["cannot write", () => Promise.reject(new Error("denied")), "Copy"],
  ])("when the clipboard %s, the copy link reads %s", async (_what, write, label) => {
    const user = userEvent.setup();
    const copyText = vi.spyOn(copy, "copyText").mockImplementation(write);
    render(ErrorBanner, { title: "Export failed.", details: "ENOSPC at /tmp" });
    await user.click(screen.getByText("Details"));
    await user.click(screen.getByRole("button", { name: "Copy" }));
    expect(copyText).toHaveBeenCalledWith("ENOSPC at /tmp");
    await screen.findByRole("button", { name: label });
  });

  it("load state: retry is busy and disabled while a reload runs", async () => {
    const onretry = vi.fn();
    const { rerender } = render(LoadState, { loading: false, error: "database locked", onretry });
    expect(screen.getByRole("alert").textContent).toContain("Could not load data.");
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(onretry).toHaveBeenCalledOnce();
    await rerender({ loading: true });
    const retry = screen.getByRole("button", { name: "Retry" });
    expect([retry.hasAttribute("disabled"), retry.getAttribute("aria-busy")]).toEqual([true, "true"]);
    await rerender({ error: null });
    expect(screen.getByRole("status").textContent?.trim()).toBe("Loading…");
  });
});

describe("small status parts", () => {
  it.each([
    ["saving", "Saving …"],
    ["error", "⚠Not savedTry again"],
    ["saved", "Saved automatically"],
    ["idle", "Saved automatically"],
  ])("autosave %s reads %j", (state, text) => {
    render(AutosaveStatus, { state, onretry: () => {} });
    expect(screen.getByRole("status").textContent?.replace(/\s+/g, "")).toBe(text.replace(/\s+/g, ""));
  });

  it("a disclosure reports each toggle and ties its region to its heading", async () => {
    const ontoggle = vi.fn();
    render(Disclosure, {
      label: "Advanced",
      ontoggle,
      children: createRawSnippet(() => ({ render: () => "<p>Inside</p>" })),
    });
    const button = screen.getByRole("button", { name: "Advanced" });
    expect(button.getAttribute("aria-expanded")).toBe("false");
    await userEvent.click(button);
    const region = screen.getByRole("region", { name: "Advanced" });
    expect([button.getAttribute("aria-expanded"), button.getAttribute("aria-controls")]).toEqual(["true", region.id]);
    await userEvent.click(button);
    expect(ontoggle.mock.calls).toEqual([[true], [false]]);
  });

  it("a search field submits on Enter and shows its shortcut only while empty", async () => {
    const user = userEvent.setup();
    const onsubmit = vi.fn();
    render(SearchField, { label: "Search meetings", shortcut: ["mod", "k"], platform: "linux", onsubmit });
    expect(screen.getByRole("search")).toBeTruthy();
    expect(screen.getByText("Ctrl+K")).toBeTruthy();
    await user.type(screen.getByRole("searchbox", { name: "Search meetings" }), "budget{Enter}");
    expect(onsubmit).toHaveBeenCalledExactlyOnceWith("budget");
    expect(screen.queryByText("Ctrl+K")).toBeNull();
  });

  it("counts empty states with a primary action only, while they are shown", async () => {
    const { rerender } = render(EmptyStates, { secondary: true });
    expect(primaryEmptyStates.count).toBe(0);
    await rerender({ primary: true });
    expect(primaryEmptyStates.count).toBe(1);
    await rerender({ primary: false });
    expect(primaryEmptyStates.count).toBe(0);
  });

  it("a tooltip shows at once on keyboard focus and hides on Escape", async () => {
    const user = userEvent.setup();
    render(ButtonHarness, { text: "Export", tooltip: "Export as PDF" });
    await user.tab();
    const bubble = document.querySelector<HTMLElement>("[role=tooltip]")!;
    expect(bubble.hasAttribute("data-open")).toBe(true);
    await user.keyboard("{Escape}");
    expect(bubble.hasAttribute("data-open")).toBe(false);
    await fireEvent.focusOut(screen.getByRole("button", { name: "Export" }));
  });
});

describe("the kit's texts", () => {
  it("has a German text for every English one, with the same placeholders", () => {
    const names = (text: string) => (text.match(/\{\w+\}/g) ?? []).sort().join(" ");
    expect(Object.keys(uiKitGerman).sort()).toEqual(Object.keys(uiKitEnglish).sort());
    for (const [key, english] of Object.entries(uiKitEnglish)) expect([key, names(uiKitGerman[key]!)]).toEqual([key, names(english)]);
  });
});
