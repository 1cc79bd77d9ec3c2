import { afterEach, describe, expect, it, vi } from "vitest";
import { appStore } from "./app.svelte";

type Callback = (envelope: { event: string; id: number; payload: unknown }) => void;

// A shell that answers get_snapshot from a queue and can refuse one event.
function installShell(answers: Array<() => unknown>, refused?: string) {
  const listeners = new Map<string, Callback>();
  const unlistened: string[] = [];
  const bridge = {
    label: "main",
    invoke: vi.fn(async (command: string) => {
      if (command !== "get_snapshot") return undefined;
      return answers.shift()!();
    }),
    listen: async (event: string, callback: Callback) => {
      if (event === refused) throw "Could not subscribe to " + event;
      listeners.set(event, callback);
      return () => {
        unlistened.push(event);
        listeners.delete(event);
      };
    },
  };
  Object.assign(globalThis, { __NORV_IN_SHELL__: true, __NORV__: bridge });
  const emit = (event: string, payload: unknown) => listeners.get(event)?.({ event, id: 1, payload });
  return { bridge, emit, unlistened };
}

const snapshot = (state: string, startedAt: string | null, extra: object = {}) => ({
  recording: { state, startedAt },
  recap: { content: "" },
  settings: { appearance: "dark", uiLanguage: "en" },
  meetings: [],
  ...extra,
});

afterEach(() => {
  appStore.reset();
  delete (globalThis as Record<string, unknown>).__NORV_IN_SHELL__;
  delete (globalThis as Record<string, unknown>).__NORV__;
});

describe("the application store", () => {
  it("keeps a failed start's text and undoes its subscriptions; a retry then starts", async () => {
    const shell = installShell([
      () => {
        throw new Error("norv is not answering");
      },
      () => snapshot("idle", null),
    ]);
    await appStore.start();
    expect([appStore.snapshot, appStore.startError, appStore.isStarting]).toEqual([null, "norv is not answering", false]);
    expect(shell.unlistened).toEqual(["norv://snapshot", "norv://levels", "norv://recording-live"]);
    await appStore.start();
    expect(appStore.startError).toBeNull();
    expect(appStore.snapshot?.recording?.state).toBe("idle");
    expect(document.documentElement.dataset.theme).toBe("dark");
    // Started once: a further start asks nothing.
    await appStore.start();
    expect(shell.bridge.invoke).toHaveBeenCalledTimes(2);
  });

  it("fails the start when a subscription is refused", async () => {
    const shell = installShell([() => snapshot("idle", null)], "norv://levels");
    await appStore.start();
    expect(appStore.startError).toBe("Could not subscribe to norv://levels");
    expect(shell.unlistened).toEqual(["norv://snapshot"]);
    expect(shell.bridge.invoke).not.toHaveBeenCalled();
  });

  it("uses a live payload only for the recording the snapshot holds", async () => {
    const shell = installShell([() => snapshot("recording", "2026-03-02T10:00:00Z")]);
    await appStore.start();
    shell.emit("norv://recording-live", { recording: { state: "recording", startedAt: "2026-03-02T10:00:00Z", level: 1 }, recap: { content: "a" } });
    expect(appStore.snapshot?.recap).toEqual({ content: "a" });
    shell.emit("norv://recording-live", { recording: { state: "recording", startedAt: "2026-03-02T11:00:00Z" }, recap: { content: "b" } });
    shell.emit("norv://recording-live", { recording: { state: "stopping", startedAt: "2026-03-02T10:00:00Z" }, recap: { content: "c" } });
    expect(appStore.snapshot?.recap).toEqual({ content: "a" });
    shell.emit("norv://snapshot", snapshot("idle", null, { settings: { appearance: "system", uiLanguage: "en" } }));
    expect(appStore.isRecording).toBe(false);
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
  });
});
