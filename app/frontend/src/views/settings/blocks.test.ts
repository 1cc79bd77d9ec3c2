import { cleanup, render, screen } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import CommitTextField from "./CommitTextField.svelte";
import InlineConfirm from "./InlineConfirm.svelte";
import ProgressMeter from "../../lib/ui/ProgressMeter.svelte";
import SecretField from "./SecretField.svelte";

afterEach(() => cleanup());

describe("the settings building blocks", () => {
  it("a commit field keeps the user's text while focused and commits it trimmed when left", async () => {
    const user = userEvent.setup();
    const oncommit = vi.fn();
    const view = render(CommitTextField, { label: "Name", value: "Ann", oncommit });
    const field = screen.getByRole("textbox", { name: "Name" }) as HTMLInputElement;
    await user.click(field);
    await user.clear(field);
    await user.type(field, "  Bea ");
    await view.rerender({ label: "Name", value: "Changed elsewhere", oncommit });
    expect(field.value).toBe("  Bea ");
    await user.keyboard("{Enter}");
    expect(oncommit).toHaveBeenCalledWith("Bea");
    expect(field.value).toBe("Changed elsewhere");
    await user.click(field);
    await user.tab();
    expect(oncommit).toHaveBeenCalledTimes(1);
  });

  it("a secret field saves the trimmed value once, clears on success and keeps it on failure", async () => {
    const user = userEvent.setup();
    let finish: (ok: boolean) => void = () => {};
    const onsave = vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve)));
    render(SecretField, { label: "Key", placeholder: "API key", saved: false, onsave, onremove: async () => {} });
    const field = screen.getByLabelText("Key") as HTMLInputElement;
    expect(screen.getByRole("button", { name: "Save" }).hasAttribute("disabled")).toBe(true);
    expect(screen.queryByRole("button", { name: "Remove" })).toBeNull();
    await user.type(field, "\t sk-1 \t{Enter}");
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(onsave.mock.calls).toEqual([["sk-1"]]);
    expect(field.disabled).toBe(true);
    finish(false);
    await vi.waitFor(() => expect(field.disabled).toBe(false));
    expect(field.value).toBe("\t sk-1 \t");
    await user.keyboard("{Enter}");
    finish(true);
    await vi.waitFor(() => expect(field.value).toBe(""));
  });

  it("a stored secret reads “Saved” and offers “Remove”", () => {
    render(SecretField, { label: "Key", placeholder: "API key", saved: true, onsave: async () => true, onremove: async () => {} });
    expect(screen.getByLabelText("Key").getAttribute("placeholder")).toBe("Saved");
    expect(screen.getByRole("button", { name: "Remove" })).toBeTruthy();
  });

  it("an inline confirmation takes the focus, cancels on Escape and confirms on Ctrl+Enter unless busy", async () => {
    const user = userEvent.setup();
    const oncancel = vi.fn();
    const onconfirm = vi.fn();
    const view = render(InlineConfirm, { title: "Delete?", message: "Gone for good.", confirmLabel: "Delete", oncancel, onconfirm });
    const card = screen.getByRole("alertdialog", { name: "Delete?" });
    expect(document.activeElement).toBe(card);
    expect(card.getAttribute("aria-describedby")).toBeTruthy();
    await user.keyboard("{Control>}{Enter}{/Control}");
    expect(onconfirm).toHaveBeenCalledTimes(1);
    await view.rerender({ title: "Delete?", confirmLabel: "Delete", busy: true, oncancel, onconfirm });
    card.focus();
    await user.keyboard("{Control>}{Enter}{/Control}{Escape}");
    expect(onconfirm).toHaveBeenCalledTimes(1);
    expect(oncancel).toHaveBeenCalledTimes(1);
  });

  it.each([
    [0.5, "50"],
    [3, "100"],
    [Number.NaN, "0"],
    [-1, "0"],
  ])("a meter of ratio %s reads %s of 100", (ratio, now) => {
    render(ProgressMeter, { label: "Download", valueText: "x", ratio });
    expect(screen.getByRole("meter", { name: "Download" }).getAttribute("aria-valuenow")).toBe(now);
  });
});
