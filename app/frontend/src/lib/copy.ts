export async function copyText(text: string): Promise<void> {
  const { writeClipboardText } = await import("./clipboard");
  await writeClipboardText(text);
}
