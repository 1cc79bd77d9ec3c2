// A stand-in for the shell's bridge in unit tests: every call waits until
// the test answers it, and events reach the listeners the page installed.
import type { ShellEnvelope } from "./shell";
import type { DragDropNotice } from "./window";

export interface HeldCall {
  command: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export interface FakeShell {
  calls: HeldCall[];
  emit(event: string, payload: unknown): void;
  // A notice of a file drag over the window, to the window's subscribers.
  drag(notice: DragDropNotice): void;
  // The window's drag subscription, for tests that set up a window of their own.
  onDragDropEvent(handler: (notice: DragDropNotice) => void): Promise<() => void>;
  // The open calls of `command`, oldest first.
  open(command: string): HeldCall[];
  remove(): void;
}

export function installFakeShell(): FakeShell {
  const calls: HeldCall[] = [];
  const settled = new WeakSet<HeldCall>();
  const listeners = new Map<string, Set<(envelope: ShellEnvelope) => void>>();
  const dragHandlers = new Set<(notice: DragDropNotice) => void>();
  const onDragDropEvent = (handler: (notice: DragDropNotice) => void) => {
    const forward = (notice: DragDropNotice) => handler(notice);
    dragHandlers.add(forward);
    return Promise.resolve(() => void dragHandlers.delete(forward));
  };
  const bridge = {
    label: "main",
    invoke: (command: string, args: Record<string, unknown>) =>
      new Promise((resolve, reject) => {
        const call: HeldCall = {
          command,
          args,
          resolve: (value) => (settled.add(call), resolve(value)),
          reject: (error) => (settled.add(call), reject(error)),
        };
        calls.push(call);
      }),
    listen: (event: string, callback: (envelope: ShellEnvelope) => void) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(callback);
      return Promise.resolve(() => listeners.get(event)!.delete(callback));
    },
    window: { onDragDropEvent },
  };
  Object.assign(globalThis, { __NORV_IN_SHELL__: true, __NORV__: bridge, __NORV_WINDOW_LABEL__: "main" });
  return {
    calls,
    emit: (event, payload) => {
      for (const callback of [...(listeners.get(event) ?? [])]) callback({ event, id: 1, payload });
    },
    drag: (notice) => {
      for (const handler of [...dragHandlers]) handler(notice);
    },
    onDragDropEvent,
    open: (command) => calls.filter((call) => call.command === command && !settled.has(call)),
    remove: () => {
      for (const name of ["__NORV_IN_SHELL__", "__NORV__", "__NORV_WINDOW_LABEL__"]) {
        delete (globalThis as Record<string, unknown>)[name];
      }
    },
  };
}

// Lets the page's promise chains run.
export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
