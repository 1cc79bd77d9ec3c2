// Loaded on first use only: most windows never copy anything.
export async function writeClipboardText(text: string): Promise<void> {
  await navigator.clipboard.writeText(text);
}
