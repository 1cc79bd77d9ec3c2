// Turning a context item's link or file and a screenshot's path into
// something the page may open or show.
import { SvelteMap } from "svelte/reactivity";
import { fileAddress } from "../commands";
import { isInShell } from "../shell";
import type { ContextItem, Screenshot } from "./types";

const separatorOf = (folder: string) => (folder.includes("\\") && !folder.includes("/") ? "\\" : "/");
const withoutTrailing = (folder: string) => folder.replace(/[\\/]+$/, "");

export function joinPath(folder: string, relative: string): string {
  const separator = separatorOf(folder);
  const parts = relative.split("/").filter((part) => part !== "");
  return withoutTrailing(folder) + separator + parts.join(separator);
}

export function fileName(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== "");
  return parts.at(-1) ?? path;
}

// Only files inside the meeting's own "context" folder can be opened.
export function contextFilePath(item: ContextItem, folder: string | null | undefined): string | null {
  const relative = item.relativePath;
  if (item.kind !== "file" || !folder || !relative) return null;
  if (relative.startsWith("/") || relative.includes("\\")) return null;
  const parts = relative.split("/");
  if (parts.length < 2 || parts[0] !== "context") return null;
  if (parts.some((part) => part === "" || part === "." || part === "..")) return null;
  return joinPath(folder, relative);
}

export function contextLink(linkUrl: string | null | undefined): string | null {
  if (!linkUrl) return null;
  try {
    const url = new URL(linkUrl);
    return url.protocol === "http:" || url.protocol === "https:" ? linkUrl : null;
  } catch {
    return null;
  }
}

export function screenshotPath(folder: string, screenshot: Pick<Screenshot, "relativePath">): string {
  const separator = separatorOf(folder);
  const relative = separator === "\\" ? screenshot.relativePath.replaceAll("/", "\\") : screenshot.relativePath;
  return withoutTrailing(folder) + separator + relative;
}

// Saves of an annotated screenshot per file: the shell's file address stays
// the same when the file is written over, so each save gives the picture a
// new address the web view has not cached.
const revisions = new SvelteMap<string, number>();

export function noteScreenshotSaved(folder: string, screenshot: Pick<Screenshot, "relativePath">): void {
  const path = screenshotPath(folder, screenshot);
  revisions.set(path, (revisions.get(path) ?? 0) + 1);
}

export function screenshotAddress(folder: string | null | undefined, screenshot: Pick<Screenshot, "relativePath">): string | null {
  if (!folder) return null;
  const path = screenshotPath(folder, screenshot);
  const revision = revisions.get(path);
  return revision !== undefined && isInShell() ? `${fileAddress(path)}?saved=${revision}` : fileAddress(path);
}

export function contextTitle(item: ContextItem): string {
  switch (item.kind) {
    case "chat":
      return item.sender || item.source || "";
    case "text":
      return item.source === "norv" ? "Recording note" : "Shared text";
    case "link":
      return "Shared link";
    case "file":
      return "Attachment";
    default:
      return item.source ?? "";
  }
}

// A speaker's voice clip: absolute paths and in-page addresses as they are,
// anything else inside the meeting folder.
export function clipPathOf(clipPath: string | null | undefined, folder: string | null | undefined): string | null {
  if (!clipPath) return null;
  if (/^([\\/]|[A-Za-z]:[\\/]|blob:|data:|https?:)/.test(clipPath)) return clipPath;
  if (!folder) return null;
  const separator = separatorOf(folder);
  return withoutTrailing(folder) + separator + clipPath;
}
