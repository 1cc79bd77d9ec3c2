// Every copy goes through here, so that the clipboard module stays a chunk of
// its own that only a window which copies ever loads.
export async function copyText(text: string): Promise<void> {
  const { writeClipboardText } = await import("./clipboard");
  await writeClipboardText(text);
}
