import { cleanup, render, screen, waitFor } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import DialogHarness from "./fixtures/DialogHarness.svelte";
import FeedbackLayer from "./FeedbackLayer.svelte";
import { confirm, feedback, toast } from "./feedback.svelte";
import { reduceMotion } from "../preview/testing";

// Under reduced motion layers leave at once, so the DOM is final after each step.
beforeEach(() => {
  reduceMotion();
});

afterEach(() => {
  vi.restoreAllMocks();
  while (feedback.current) feedback.current.answer(false);
  feedback.toast = null;
  cleanup();
});

async function openDialog(props: Record<string, unknown> = {}) {
  const user = userEvent.setup();
  render(DialogHarness, props);
  await user.click(screen.getByRole("button", { name: "Open" }));
  const dialog = await screen.findByRole("dialog", { name: "Rename" });
  await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Field 1")));
  return { user, dialog };
}

describe("Dialog", () => {
  it("is a labelled modal that takes focus into its body and gives it back on close", async () => {
    const oncancel = vi.fn();
    const { user, dialog } = await openDialog({ oncancel });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(oncancel).toHaveBeenCalledOnce();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Open" })));
  });

  it("keeps Tab inside itself, wrapping at both ends", async () => {
    const { user } = await openDialog();
    const close = screen.getByRole("button", { name: "Close" });
    const cancel = screen.getByRole("button", { name: "Cancel" });
    await user.tab();
    expect(document.activeElement).toBe(screen.getByLabelText("Field 2"));
    await user.tab();
    expect(document.activeElement).toBe(cancel);
    await user.tab();
    expect(document.activeElement).toBe(close);
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(cancel);
  });

  it("with a single focusable element Tab stays on it", async () => {
    const user = userEvent.setup();
    render(DialogHarness, { fields: 1 });
    await user.click(screen.getByRole("button", { name: "Open" }));
    await screen.findByRole("dialog");
    const close = screen.getByRole("button", { name: "Close" });
    const field = screen.getByLabelText("Field 1");
    await waitFor(() => expect(document.activeElement).toBe(field));
    await user.tab();
    expect(document.activeElement).toBe(close);
    await user.tab();
    expect(document.activeElement).toBe(field);
  });

  it("ignores Escape while dirty, yet Cancel still closes it", async () => {
    const { user } = await openDialog({ dirty: true });
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    [{ label: "Save", action: vi.fn() }, 1],
    [{ label: "Save", action: vi.fn(), loading: true }, 0],
    [{ label: "Save", action: vi.fn(), disabled: true }, 0],
  ])("Ctrl+Enter runs the primary action %j %d times", async (primary, times) => {
    const { user } = await openDialog({ primary });
    await user.keyboard("{Control>}{Enter}{/Control}");
    expect(primary.action).toHaveBeenCalledTimes(times);
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(primary.action).toHaveBeenCalledTimes(times * 2);
  });

  it("does not return focus to an opener that is gone", async () => {
    const { user } = await openDialog();
    const drop = screen.getByRole("button", { name: "Drop opener" });
    drop.click();
    await waitFor(() => expect(screen.queryByRole("button", { name: "Open" })).toBeNull());
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement?.textContent).not.toBe("Drop opener");
  });
});

describe("confirmation dialogs", () => {
  it.each([
    ["consequence", "Go", true, "Go"],
    ["destructive", "Delete", false, "Cancel"],
    ["irreversible", "Erase", false, "Cancel"],
  ] as const)("of tone %s: Ctrl+Enter confirms: %s; first focus on %s", async (tone, label, confirms, focused) => {
    const user = userEvent.setup();
    render(FeedbackLayer);
    const answer = confirm({ tone, title: "Sure?", message: "Two meetings\nand 3 MB", confirmLabel: label });
    const dialog = await screen.findByRole("alertdialog", { name: "Sure?" });
    expect(dialog.getAttribute("aria-describedby")).toBeTruthy();
    expect(document.getElementById(dialog.getAttribute("aria-describedby")!)?.textContent).toBe("Two meetings\nand 3 MB");
    await waitFor(() => expect(document.activeElement?.textContent?.trim()).toBe(focused));
    expect(screen.queryByText("This can’t be undone.") !== null).toBe(tone === "irreversible");
    await user.keyboard("{Control>}{Enter}{/Control}");
    if (confirms) {
      await expect(answer).resolves.toBe(true);
      return;
    }
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    await user.keyboard("{Escape}");
    await expect(answer).resolves.toBe(false);
  });

  it("shows release notes under the message and hides a hidden cancel button", async () => {
    render(FeedbackLayer);
    void feedback.choose({
      title: "Update available",
      message: "norv 2.1 is ready.",
      size: "M",
      releaseNotes: { version: "2.1", notes: "- Faster search\n- Fewer crashes" },
      confirm: { label: "Install", value: true },
      cancel: { label: "Later", value: false, hidden: true },
    });
    const notes = await screen.findByRole("region", { name: "New in 2.1" });
    expect([...notes.querySelectorAll("li")].map((item) => item.textContent)).toEqual(["Faster search", "Fewer crashes"]);
    expect(screen.queryByRole("button", { name: "Later" })).toBeNull();
    await waitFor(() => expect(document.activeElement?.textContent?.trim()).toBe("Install"));
  });
});

describe("the toast", () => {
  it("undoes with Ctrl+Z outside text fields only", async () => {
    const user = userEvent.setup();
    const undo = vi.fn();
    render(FeedbackLayer);
    const field = document.createElement("input");
    document.body.append(field);
    toast("Meeting deleted", { undo });
    const region = screen.getByRole("status");
    await screen.findByText("Meeting deleted");
    expect(region.getAttribute("aria-live")).toBe("polite");
    field.focus();
    await user.keyboard("{Control>}z{/Control}");
    expect(undo).not.toHaveBeenCalled();
    field.blur();
    await user.keyboard("{Control>}{Shift>}z{/Shift}{/Control}");
    expect(undo).not.toHaveBeenCalled();
    await user.keyboard("{Control>}z{/Control}");
    expect(undo).toHaveBeenCalledOnce();
    expect(feedback.toast).toBeNull();
    field.remove();
  });

  it("offers its undo as a button", async () => {
    const user = userEvent.setup();
    const undo = vi.fn();
    const expired = vi.fn();
    render(FeedbackLayer);
    toast("Task done", { undo, onExpire: expired });
    await user.click(await screen.findByRole("button", { name: "Undo" }));
    expect([undo.mock.calls.length, expired.mock.calls.length]).toEqual([1, 0]);
  });
});
