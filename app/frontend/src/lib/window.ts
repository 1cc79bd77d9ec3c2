// The current window's operations. The shell's bridge may carry them as
// `window`; where it does not (and outside the shell) a maximised or full
// screen state is never reported and closing does nothing.
import { isInShell, shellBridge } from "./shell";

interface ShellWindow {
  close(): Promise<void>;
  isMaximized(): Promise<boolean>;
  isFullscreen(): Promise<boolean>;
  onResized(handler: () => void): Promise<() => void>;
}

function shellWindow(): ShellWindow | null {
  if (!isInShell()) return null;
  return (shellBridge() as unknown as { window?: ShellWindow }).window ?? null;
}

export const currentWindow: ShellWindow = {
  close: () => shellWindow()?.close() ?? Promise.resolve(),
  isMaximized: () => shellWindow()?.isMaximized() ?? Promise.resolve(false),
  isFullscreen: () => shellWindow()?.isFullscreen() ?? Promise.resolve(false),
  onResized: (handler) => shellWindow()?.onResized(handler) ?? Promise.resolve(() => {}),
};
