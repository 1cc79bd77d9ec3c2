// What the desktop shell puts on the page's global object before any of the
// page's scripts run. Outside the shell none of it exists.

export interface ShellEnvelope {
  event: string;
  id: number;
  payload: unknown;
}

export interface ShellBridge {
  readonly label: string;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (envelope: ShellEnvelope) => void): Promise<() => void>;
}

interface ShellGlobals {
  __NORV_IN_SHELL__?: unknown;
  __NORV_WINDOW_LABEL__?: unknown;
  __NORV__?: ShellBridge;
  __NORV_ROUNDED_WINDOW__?: unknown;
}

const globals = (): ShellGlobals => globalThis as unknown as ShellGlobals;

// Read on every call, not once: tests install and remove a fake shell.
export function isInShell(): boolean {
  return globals().__NORV_IN_SHELL__ === true;
}

export function shellBridge(): ShellBridge {
  const bridge = globals().__NORV__;
  if (!bridge) throw new Error("the shell's bridge is missing");
  return bridge;
}

export function roundedWindowFlag(): boolean {
  return globals().__NORV_ROUNDED_WINDOW__ === true;
}

// The window label: the shell's, or the `window` query parameter outside it.
export function windowLabel(): string {
  if (isInShell()) {
    const label = globals().__NORV_WINDOW_LABEL__;
    return typeof label === "string" && label !== "" ? label : "main";
  }
  const parameter = new URLSearchParams(globalThis.location?.search ?? "").get("window");
  return parameter === null || parameter === "" ? "main" : parameter;
}
