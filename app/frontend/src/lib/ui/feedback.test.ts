import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { reportError } from "../commands";
import { choose, confirm, expireToast, feedback, PausableTimer, toast, undoToast } from "./feedback.svelte";

afterEach(() => {
  while (feedback.current) feedback.current.answer(false);
  feedback.toast = null;
  vi.useRealTimers();
});

describe("confirmations", () => {
  it("a second confirm() cancels the one on screen and shows itself", async () => {
    const first = confirm({ title: "Delete A?" });
    const second = confirm({ title: "Delete B?" });
    await expect(first).resolves.toBe(false);
    expect(feedback.current?.title).toBe("Delete B?");
    feedback.current!.answer(true);
    await expect(second).resolves.toBe(true);
    expect(feedback.current).toBeNull();
  });

  it("choose() waits its turn behind the request on screen", async () => {
    const shown = confirm({ title: "First" });
    const waiting = choose({ title: "Update", confirm: { label: "Install", value: "install" }, cancel: { label: "Later", value: "later" } });
    expect(feedback.current?.title).toBe("First");
    feedback.current!.answer(true);
    await expect(shown).resolves.toBe(true);
    expect(feedback.current).toMatchObject({ title: "Update", tone: "consequence", confirmLabel: "Install", cancelLabel: "Later" });
    feedback.current!.answer(false);
    await expect(waiting).resolves.toBe("later");
  });

  it("settles once even when both answers fire", async () => {
    const pending = confirm({ title: "Once" });
    const request = feedback.current!;
    request.answer(true);
    request.answer(false);
    await expect(pending).resolves.toBe(true);
  });

  it.each([
    ["already aborted", "never shows and gives the abort value", true],
    ["aborted while waiting", "leaves the queue", false],
  ])("an abort signal %s %s", async (_when, _what, before) => {
    const blocker = confirm({ title: "Blocker" });
    const controller = new AbortController();
    if (before) controller.abort();
    const offer = choose({
      title: "Offer",
      confirm: { label: "Yes", value: 1 },
      cancel: { label: "No", value: 0 },
      signal: controller.signal,
      abortValue: -1,
    });
    if (!before) {
      expect(feedback.queue.map((request) => request.title)).toEqual(["Offer"]);
      controller.abort();
    }
    await expect(offer).resolves.toBe(-1);
    expect(feedback.queue).toEqual([]);
    expect(feedback.current?.title).toBe("Blocker");
    feedback.current!.answer(false);
    await blocker;
  });

  it("an abort while showing closes the request with the cancel value and shows the next", async () => {
    const controller = new AbortController();
    const offer = choose({ title: "Offer", confirm: { label: "Yes", value: "y" }, cancel: { label: "No", value: "n" }, signal: controller.signal });
    const next = choose({ title: "Next", confirm: { label: "Ok", value: true }, cancel: { label: "No", value: false } });
    controller.abort();
    await expect(offer).resolves.toBe("n");
    expect(feedback.current?.title).toBe("Next");
    feedback.current!.answer(true);
    await expect(next).resolves.toBe(true);
  });
});

describe("toasts", () => {
  it("a new toast replaces the old one and makes its change final", () => {
    const expired = vi.fn();
    const undone = vi.fn();
    const first = toast("Deleted", { undo: undone, onExpire: expired });
    const second = toast("Saved");
    expect(expired).toHaveBeenCalledOnce();
    expect(feedback.toast).toMatchObject({ id: second, message: "Saved", duration: 10_000 });
    undoToast(first);
    expect(undone).not.toHaveBeenCalled();
    expect(feedback.toast?.id).toBe(second);
  });

  it("undo runs the undo action instead of the expiry, and only for the current number", () => {
    const expired = vi.fn();
    const undone = vi.fn();
    const id = toast("Deleted", { undo: undone, onExpire: expired });
    expireToast(id + 100);
    expect(feedback.toast?.id).toBe(id);
    undoToast(id);
    expect([undone.mock.calls.length, expired.mock.calls.length, feedback.toast]).toEqual([1, 0, null]);
  });

  it("the error helpers of the command client show as toasts", () => {
    reportError("disk full", "Export failed.");
    expect(feedback.toast?.message).toBe("⚠ Export failed. disk full");
  });
});

describe("the toast countdown", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it("a 10 s toast hovered after 8 s and left 30 s later ends about 2 s after", () => {
    const ended = vi.fn();
    const timer = new PausableTimer(10_000, ended);
    vi.advanceTimersByTime(8_000);
    timer.pause();
    vi.advanceTimersByTime(30_000);
    timer.resume();
    vi.advanceTimersByTime(1_999);
    expect(ended).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(ended).toHaveBeenCalledOnce();
  });

  it("runs on only when every pause is released, and never after a cancel", () => {
    const ended = vi.fn();
    const timer = new PausableTimer(1_000, ended);
    timer.pause();
    timer.pause();
    timer.resume();
    vi.advanceTimersByTime(5_000);
    expect(ended).not.toHaveBeenCalled();
    timer.resume();
    vi.advanceTimersByTime(1_000);
    expect(ended).toHaveBeenCalledOnce();

    const cancelled = vi.fn();
    const other = new PausableTimer(1_000, cancelled);
    other.pause();
    other.cancel();
    other.resume();
    vi.advanceTimersByTime(5_000);
    expect(cancelled).not.toHaveBeenCalled();
  });
});
