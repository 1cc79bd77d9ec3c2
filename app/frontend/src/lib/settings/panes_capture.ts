// Texts of the notes and dictation pane and the calendar pane's feed rows.
import { formatLocale, tr } from "../i18n/translate.svelte";

export type Hotkey = { status?: string; trigger?: string | null; toggleTrigger?: string | null } | null | undefined;

// The shortcut in force: what the portal bound, else the configured one.
export function effectiveShortcut(hotkey: Hotkey, setting: string): string {
  if (hotkey?.status === "activePortal") return hotkey.trigger ?? hotkey.toggleTrigger ?? "";
  return setting;
}

const macModifiers: Record<string, string> = { ctrl: "⌃", control: "⌃", alt: "⌥", option: "⌥", shift: "⇧", super: "⌘", cmd: "⌘", command: "⌘", cmdorctrl: "⌘", commandorcontrol: "⌘" };
const macOrder = ["⌃", "⌥", "⇧", "⌘"];

export function shortcutCaps(accelerator: string, platform: string): string[] {
  const parts = accelerator.split("+").filter((part) => part !== "");
  if (platform !== "macos" || parts.length === 0) return parts;
  const symbols = parts.slice(0, -1).map((part) => macModifiers[part.toLowerCase()] ?? part);
  symbols.sort((a, b) => macOrder.indexOf(a) - macOrder.indexOf(b));
  return [...symbols, parts.at(-1)!];
}

export const cleanupChoices = [
  { value: "off", label: "Off — type while speaking" },
  { value: "light", label: "Light — punctuation and filler words" },
  { value: "formatted", label: "Formatted — also paragraphs and lists" },
  { value: "custom", label: "Own instruction …" },
] as const;

export function privacySentence(backend: unknown): string {
  switch (backend) {
    case "openAICompatible":
      return tr("The dictated text goes to the server you set up.");
    case "codexCLI":
      return tr("The dictated text goes to OpenAI.");
    case "cloud":
    case "claudeCode":
      return tr("The dictated text goes to Anthropic.");
    default:
      return tr("The model runs on this device; the text does not leave it.");
  }
}

export function cleanupDescription(cleanup: string, backend: unknown): string {
  if (cleanup === "off") return tr("Each finished phrase is inserted as soon as it's recognized.");
  return [
    tr("The dictation is polished by your summary model after you let go and inserted once."),
    privacySentence(backend),
    tr("If the model takes too long, the raw transcript is inserted instead."),
  ].join(" ");
}

export function typingText(method: unknown, ready: boolean, platform: string): string {
  switch (method) {
    case "sendInput":
      return tr("Text is typed directly into the focused app.");
    case "xtestPaste":
      return tr("Text is pasted into the focused app (Ctrl+V, Ctrl+Shift+V in terminals); your clipboard is restored afterwards.");
    case "remoteDesktopPortal":
      return tr(
        "Text is typed through the system's remote-input permission. Your desktop asked once whether norv may control the keyboard.",
      );
    case "wtype":
      return tr("Text is typed with wtype.");
    case "cgEvent":
    case "cgEventPaste":
      return ready
        ? tr("Accessibility access granted — norv can insert text.")
        : tr("norv needs Accessibility access to type into other apps. Without it, dictations are copied to the clipboard instead.");
    default:
      return platform === "macos"
        ? tr("norv can't type into other apps in this session. Dictations are copied to the clipboard — paste them with ⌘V.")
        : tr(
            "norv can't type into other apps in this session. Dictations are copied to the clipboard and you get a notification — paste them with Ctrl+V.",
          );
  }
}

// webcal:// is https://; anything but http(s) is refused.
export function normalizeFeedAddress(text: string): string | null {
  let address = text.trim();
  if (/^webcal:\/\//i.test(address)) address = "https://" + address.slice("webcal://".length);
  try {
    const url = new URL(address);
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : null;
  } catch {
    return null;
  }
}

export function feedParts(address: string): { host: string; path: string | null } {
  try {
    const url = new URL(address);
    const path = url.pathname + url.search;
    return { host: url.host, path: path.length <= 18 ? path : `${path.slice(0, 8)}…${path.slice(-8)}` };
  } catch {
    return { host: address, path: null };
  }
}

export type FeedStatus = { url: string; lastUpdatedAt?: string | null; lastFailed?: boolean };

export function feedState(feed: FeedStatus | undefined, now: number): string {
  if (!feed?.lastUpdatedAt) return feed?.lastFailed ? `⚠ ${tr("Could not be loaded")}` : `⚠ ${tr("Not loaded yet")}`;
  const minutes = Math.max(0, Math.round((now - new Date(feed.lastUpdatedAt).getTime()) / 60_000));
  const relative = new Intl.RelativeTimeFormat(formatLocale(), { numeric: "auto", style: "short" });
  const age =
    minutes < 60
      ? relative.format(-minutes, "minute")
      : minutes < 2880
        ? relative.format(-Math.round(minutes / 60), "hour")
        : relative.format(-Math.round(minutes / 1440), "day");
  const updated = tr("updated %@", age);
  return feed.lastFailed ? `⚠ ${updated} · ${tr("last attempt failed")}` : updated;
}
