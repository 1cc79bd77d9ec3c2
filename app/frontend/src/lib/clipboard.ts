import { isInShell, shellBridge } from "./shell";

// Loaded on first use only: most windows never copy anything. Inside the
// shell the desktop's clipboard is the shell's to write: a page in a window
// without the focus (the tray panel) gets no web clipboard.
export async function writeClipboardText(text: string): Promise<void> {
  if (isInShell()) {
    await shellBridge().invoke("clipboard.write_text", { text });
    return;
  }
  await navigator.clipboard.writeText(text);
}
