// The current window's operations, as the shell's bridge carries them in
// `window`. Outside the shell a maximised or full screen state is never
// reported, the window operations do nothing and no notice ever comes.
import { isInShell, shellBridge } from "./shell";

interface ShellWindow {
  close(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  startDragging(): Promise<void>;
  isMaximized(): Promise<boolean>;
  isFullscreen(): Promise<boolean>;
  onResized(handler: () => void): Promise<() => void>;
  onFocusChanged(handler: (focused: boolean) => void): Promise<() => void>;
  onDragDropEvent(handler: (notice: DragDropNotice) => void): Promise<() => void>;
}

// The web view's own notices of a file drag over the window: enter with the
// dragged paths, over, leave and drop.
export interface DragDropNotice {
  type: "enter" | "over" | "leave" | "drop";
  paths?: string[];
  position?: { x: number; y: number };
}

// A shell that does not pass these notices on leaves them out.
type BridgeWindow = Omit<ShellWindow, "onDragDropEvent"> & Partial<Pick<ShellWindow, "onDragDropEvent">>;

function shellWindow(): BridgeWindow | null {
  if (!isInShell()) return null;
  return (shellBridge() as unknown as { window?: BridgeWindow }).window ?? null;
}

const nothing = () => Promise.resolve();
const no = () => Promise.resolve(false);
const never = () => Promise.resolve(() => {});

export const currentWindow: ShellWindow = {
  close: () => shellWindow()?.close() ?? nothing(),
  minimize: () => shellWindow()?.minimize() ?? nothing(),
  toggleMaximize: () => shellWindow()?.toggleMaximize() ?? nothing(),
  startDragging: () => shellWindow()?.startDragging() ?? nothing(),
  isMaximized: () => shellWindow()?.isMaximized() ?? no(),
  isFullscreen: () => shellWindow()?.isFullscreen() ?? no(),
  onResized: (handler) => shellWindow()?.onResized(handler) ?? never(),
  onFocusChanged: (handler) => shellWindow()?.onFocusChanged(handler) ?? never(),
  onDragDropEvent: (handler) => shellWindow()?.onDragDropEvent?.(handler) ?? never(),
};
