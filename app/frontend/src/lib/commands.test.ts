import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, callCommand, errorToastText, fileAddress, onCompanion, onUpdateProgress, reportIfFails, setToastSink, subscribeEvent, Subscriptions } from "./commands";
import { previewCallLog, previewEventBus, previewFiles, resetPreviewState } from "./preview/backend";
import type { ShellEnvelope } from "./shell";

interface Pending {
  command: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

// A shell whose calls stay open until the test answers them, and whose
// subscriptions are confirmed when the test says so.
function installShell() {
  const calls: Pending[] = [];
  const listeners = new Map<string, Set<(envelope: ShellEnvelope) => void>>();
  const confirmations: Array<() => void> = [];
  const bridge = {
    label: "main",
    invoke: (command: string, args: Record<string, unknown>) =>
      new Promise((resolve, reject) => calls.push({ command, args, resolve, reject })),
    listen: (event: string, callback: (envelope: ShellEnvelope) => void) =>
      new Promise<() => void>((resolve) => {
        confirmations.push(() => {
          if (!listeners.has(event)) listeners.set(event, new Set());
          listeners.get(event)!.add(callback);
          resolve(() => listeners.get(event)!.delete(callback));
        });
      }),
  };
  Object.assign(globalThis, { __NORV_IN_SHELL__: true, __NORV__: bridge, __NORV_WINDOW_LABEL__: "main" });
  const emit = (event: string, payload: unknown) => {
    for (const callback of listeners.get(event) ?? []) callback({ event, id: 1, payload });
  };
  const confirmAll = () => confirmations.splice(0).forEach((confirm) => confirm());
  return { calls, emit, confirmAll };
}

afterEach(() => {
  for (const name of ["__NORV_IN_SHELL__", "__NORV__", "__NORV_WINDOW_LABEL__"]) delete (globalThis as Record<string, unknown>)[name];
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("commands inside the shell", () => {
  let shell: ReturnType<typeof installShell>;
  beforeEach(() => {
    shell = installShell();
  });

  it.each([
    ["getSnapshot()", () => api.getSnapshot(), "get_snapshot", {}],
    ["openSettingsWindow()", () => api.openSettingsWindow(), "open_settings_window", {}],
    ["openSettingsWindow(privacy)", () => api.openSettingsWindow("privacy"), "open_settings_window", { section: "privacy" }],
    ["completeOnboarding()", () => api.completeOnboarding(), "complete_onboarding", { startRecording: false }],
    ["completeOnboarding(true)", () => api.completeOnboarding(true), "complete_onboarding", { startRecording: true }],
    ["retryDictationShortcut()", () => api.retryDictationShortcut(), "retry_quick_note_shortcut", {}],
    ["retryQuickNoteShortcut()", () => api.retryQuickNoteShortcut(), "retry_quick_note_shortcut", {}],
    ["installMCP", () => api.installMCP("claude"), "install_mcp", { client: "claude" }],
    ["uninstallMCP", () => api.uninstallMCP("codex"), "uninstall_mcp", { client: "codex" }],
    ["renameMeeting with null", () => api.renameMeeting(4, null), "rename_meeting", { meetingId: 4, title: null }],
    ["regenerateSummary without template", () => api.regenerateSummary(4, undefined, "de"), "regenerate_summary",
      { meetingId: 4, outputLanguage: "de" }],
    ["openMainWindow", () => api.openMainWindow(7, { view: "tasks" }), "open_main_window", { meetingId: 7, view: "tasks" }],
    ["openMainWindow()", () => api.openMainWindow(), "open_main_window", {}],
    ["sendFeedback", () => api.sendFeedback({ kind: "bug", message: "m", system: true, includeLogs: false }), "send_feedback",
      { kind: "bug", message: "m", system: true, includeLogs: false }],
    ["createProjectAndAssign", () => api.createProjectAndAssign(1, "Relaunch", null, "Acme", 90), "create_project_and_assign",
      { meetingId: 1, name: "Relaunch", firmId: null, firmName: "Acme", hourlyRate: 90 }],
  ])("%s sends its command and arguments", (_name, call, command, args) => {
    void call();
    expect(shell.calls.map(({ command, args }) => ({ command, args }))).toEqual([{ command, args }]);
  });

  it("settles each call once with its own answer, in whatever order norv answers", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const third = vi.fn();
    callCommand("a").then(first, (error) => first("rejected", error));
    callCommand("b").then(second, (error) => second("rejected", error));
    callCommand("c").then(third, (error) => third("rejected", error));
    const [a, b, c] = shell.calls;
    b!.resolve({ answer: "b" });
    c!.reject("Could not save the meeting: disk full");
    a!.resolve(null);
    // A second answer to a settled call changes nothing.
    a!.resolve("late");
    b!.reject("late");
    await vi.waitFor(() => expect(first).toHaveBeenCalled());
    expect(first.mock.calls).toEqual([[null]]);
    expect(second.mock.calls).toEqual([[{ answer: "b" }]]);
    // The rejection reaches the caller unchanged, not wrapped.
    expect(third.mock.calls).toEqual([["rejected", "Could not save the meeting: disk full"]]);
  });

  it("hands the envelope's payload alone to an event handler", async () => {
    const seen: unknown[] = [];
    const pending = subscribeEvent("norv://navigate", (payload) => seen.push(payload));
    shell.confirmAll();
    await pending;
    shell.emit("norv://navigate", { view: "tasks" });
    expect(seen).toEqual([{ view: "tasks" }]);
  });

  it("calls the companion handler without the payload", async () => {
    const handler = vi.fn();
    const pending = onCompanion(handler);
    shell.confirmAll();
    await pending;
    shell.emit("norv://companion", { anything: 1 });
    expect(handler.mock.calls).toEqual([[]]);
  });

  it("undoes a subscription confirmed after its view was torn down", async () => {
    const seen: unknown[] = [];
    const subscriptions = new Subscriptions();
    const early = subscriptions.add(subscribeEvent("norv://snapshot", (payload) => seen.push(["early", payload])));
    shell.confirmAll();
    await early;
    const late = subscriptions.add(subscribeEvent("norv://snapshot", (payload) => seen.push(["late", payload])));
    subscriptions.close();
    shell.confirmAll();
    await late;
    shell.emit("norv://snapshot", 1);
    expect(seen).toEqual([]);
  });

  it("unsubscribes from update progress also when asked before the confirmation", async () => {
    const seen: unknown[] = [];
    const stop = onUpdateProgress((payload) => seen.push(payload));
    stop();
    shell.confirmAll();
    await Promise.resolve();
    await Promise.resolve();
    shell.emit("brund://update-progress", { downloaded: 1 });
    expect(seen).toEqual([]);
  });
});

describe("commands outside the shell", () => {
  beforeEach(() => resetPreviewState());

  it("are answered by the preview backend after its delay and logged with their arguments", async () => {
    vi.useFakeTimers();
    const answer = vi.fn();
    void callCommand("get_snapshot").then(answer);
    await vi.advanceTimersByTimeAsync(9);
    expect(answer).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toHaveBeenCalledTimes(1);
    expect((answer.mock.calls[0]![0] as { appVersion: string }).appVersion).toBe("0.1.0-mock");
    expect(previewCallLog).toEqual([{ cmd: "get_snapshot", args: {} }]);
  });

  it("a command the backend does not imitate resolves with nothing after a console line", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    await expect(api.setSecret("openai", "sk-test")).resolves.toBeUndefined();
    expect(info.mock.calls[0]![0]).toBe("[mock] set_secret");
  });

  it("keeps the latest 200 calls", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "info").mockImplementation(() => {});
    for (let index = 0; index < 205; ++index) void callCommand("open_log_folder", { index });
    await vi.advanceTimersByTimeAsync(10);
    expect(previewCallLog.length).toBe(200);
    expect(previewCallLog[0]).toEqual({ cmd: "open_log_folder", args: { index: 5 } });
  });

  it("rejects with what an imitation throws", async () => {
    await expect(api.renameMeeting(999, "x")).rejects.toBe("Could not rename the meeting: it does not exist.");
  });

  it("emits a snapshot and the meeting's change after an imitated edit", async () => {
    const seen: string[] = [];
    const stops = [
      await previewEventBus.listen("norv://snapshot", () => seen.push("snapshot")),
      await previewEventBus.listen("norv://meeting-changed", (payload) => seen.push(JSON.stringify(payload))),
    ];
    await api.renameMeeting(1, "Renamed");
    stops.forEach((stop) => stop());
    expect(seen).toEqual(["snapshot", '{"meetingId":1}']);
  });
});

describe("error reports", () => {
  it.each([
    ["Could not save: disk full", "Settings couldn't be saved.", "⚠ Settings couldn't be saved. Could not save: disk full"],
    ["Settings couldn't be saved.", "Settings couldn't be saved.", "⚠ Settings couldn't be saved."],
    ["   ", "Settings couldn't be saved.", "⚠ Settings couldn't be saved."],
    ["  Could not export  ", undefined, "⚠ Could not export"],
    [new Error("broken pipe"), undefined, "⚠ broken pipe"],
    [42, undefined, "⚠ 42"],
  ])("%j with prefix %j shows %j", (value, prefix, expected) => {
    expect(errorToastText(value, prefix)).toBe(expected);
  });

  it("reportIfFails yields the result, or nothing after a toast", async () => {
    const toasts: string[] = [];
    setToastSink((text) => toasts.push(text));
    await expect(reportIfFails(Promise.resolve(3), "Could not count.")).resolves.toBe(3);
    await expect(reportIfFails(Promise.reject("no disk"), "Could not count.")).resolves.toBeUndefined();
    expect(toasts).toEqual(["⚠ Could not count. no disk"]);
  });
});

describe("file addresses", () => {
  it.each([
    ["/home/a/norv/meetings/1/me.wav", "asset://localhost/%2Fhome%2Fa%2Fnorv%2Fmeetings%2F1%2Fme.wav"],
    ["/tmp/it's (1)!*.png", "asset://localhost/%2Ftmp%2Fit%27s%20%281%29%21%2A.png"],
    ["/tmp/Größe #1?.txt", "asset://localhost/%2Ftmp%2FGr%C3%B6%C3%9Fe%20%231%3F.txt"],
  ])("inside the shell %j is %j", (path, address) => {
    installShell();
    expect(fileAddress(path)).toBe(address);
  });

  it("outside the shell come from the preview's file map, generated once", () => {
    let generated = 0;
    previewFiles.set("/mock/norv/meetings/1/me.wav", () => `blob:demo-${++generated}`);
    expect(fileAddress("\\mock\\norv\\meetings\\1\\me.wav")).toBe("blob:demo-1");
    expect(fileAddress("/mock/norv/meetings/1/me.wav")).toBe("blob:demo-1");
    expect(fileAddress("C:\\Users\\a.png")).toBe("C:/Users/a.png");
    expect(generated).toBe(1);
  });
});
