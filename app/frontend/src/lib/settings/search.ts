// The settings sheet's panes, the names a link may use for them, and the
// search over single settings rows.
import { foldedText } from "../i18n/fold";

export interface PaneItem {
  id: string;
  label: string;
}
export interface PaneGroup {
  id: string;
  label: string;
  items: PaneItem[];
}

export const settingsPaneGroups: readonly PaneGroup[] = [
  {
    id: "app",
    label: "App",
    items: [
      { id: "general", label: "General" },
      { id: "shortcuts", label: "Keyboard shortcuts" },
      { id: "permissions", label: "Permissions" },
    ],
  },
  {
    id: "capture",
    label: "Capture",
    items: [
      { id: "recording", label: "Audio recording" },
      { id: "notes", label: "Notes & dictation" },
    ],
  },
  {
    id: "ai",
    label: "AI",
    items: [
      { id: "transcription", label: "Transcription" },
      { id: "summary", label: "Summary" },
      { id: "models", label: "Models" },
    ],
  },
  {
    id: "connections",
    label: "Connections",
    items: [
      { id: "calendar", label: "Calendar" },
      { id: "suite", label: "Wesk & sorle" },
      { id: "companion", label: "Brund Remote" },
      { id: "mcp", label: "MCP" },
      { id: "webhooks", label: "Webhooks" },
    ],
  },
  {
    id: "data",
    label: "Data",
    items: [
      { id: "retention", label: "Retention" },
      { id: "reset", label: "Reset" },
    ],
  },
  {
    id: "help",
    label: "Help",
    items: [
      { id: "help", label: "Help & community" },
      { id: "about", label: "About norv" },
    ],
  },
];

const paneIds: ReadonlySet<string> = new Set(settingsPaneGroups.flatMap((group) => group.items.map((item) => item.id)));

export const settingsPaneAliases: Readonly<Record<string, string>> = {
  appearance: "general",
  diagnostics: "permissions",
  quicknotes: "notes",
  dictation: "notes",
  focus: "transcription",
  privacy: "retention",
  credits: "about",
  acknowledgements: "about",
};

export function isPaneId(name: string): boolean {
  return paneIds.has(name);
}

export function resolvePane(name: string | null | undefined): string | null {
  if (name === null || name === undefined || name === "") return null;
  const resolved = Object.hasOwn(settingsPaneAliases, name) ? settingsPaneAliases[name]! : name;
  return paneIds.has(resolved) ? resolved : null;
}

// The groups as shown: the companion pane only while the companion is on.
export function visiblePaneGroups(companionOn: boolean | null): PaneGroup[] {
  return settingsPaneGroups
    .map((group) => ({ ...group, items: group.items.filter((item) => companionOn === true || item.id !== "companion") }))
    .filter((group) => group.items.length > 0);
}

export interface IndexEntry {
  id: string;
  pane: string;
  label: string;
  keywords: readonly string[];
  platforms?: readonly string[];
  updater?: boolean;
  linuxKeywords?: readonly string[];
}

const row = (id: string, pane: string, label: string, keywords: string[], more: Partial<IndexEntry> = {}): IndexEntry => ({
  id,
  pane,
  label,
  keywords,
  ...more,
});

// Keywords are never shown: German and English side by side, so a search in
// either language finds the row whatever the interface speaks. The order
// breaks ties in the ranking.
export const settingsSearchIndex: readonly IndexEntry[] = [
  row("launch-at-login", "general", "Launch at login", ["Autostart", "Start", "Anmelden", "Login"]),
  row("appearance", "general", "Appearance", ["Theme", "Dunkel", "Dark", "Hell", "Light", "Darstellung"]),
  row("ui-language", "general", "Interface", ["Sprache", "Language", "Deutsch", "English", "Oberfläche"]),
  row("transcription-language", "general", "Transcribe meetings in", ["Sprache", "Language", "Transkription"]),
  row("output-language", "general", "Summaries and AI", ["Sprache", "Language", "Zusammenfassung"]),
  row("focus-language", "general", "Live mode", ["Sprache", "Language", "Fokus", "Focus", "Live"]),
  row("task-archive", "general", "Archive open tasks after", ["Aufgaben", "Tasks", "Archiv"]),
  row("auto-updates", "about", "Automatically check for updates", ["Update", "Version", "Aktualisierung"], { updater: true }),
  row("check-updates", "about", "Check for updates", ["Update", "Version", "Aktualisierung", "Prüfen"], { updater: true }),
  row("quicknote-shortcut", "shortcuts", "Quick note", ["Kürzel", "Shortcut", "Hotkey", "Schnellnotiz"]),
  row("dictation-shortcut", "shortcuts", "Dictation", ["Kürzel", "Shortcut", "Hotkey", "Diktat"]),
  row("window-shortcuts", "shortcuts", "In the window", ["Tastatur", "Keyboard", "Strg", "Ctrl"]),
  row("health", "permissions", "Is everything working?", ["Diagnose", "Diagnostics", "Prüfen", "Check"]),
  row("microphone", "permissions", "Microphone", ["Mikrofon", "Mic", "Zugriff", "Permission"]),
  row("self-test", "permissions", "Recording self-test", ["Test", "Aufnahmetest", "Systemaudio"]),
  row("this-system", "permissions", "This system", ["Fähigkeiten", "Capabilities"], { linuxKeywords: ["Wayland", "X11"] }),
  row("microphone-device", "recording", "Microphone", ["Mikrofon", "Eingabe", "Input", "Gerät"]),
  row("system-audio", "recording", "System audio", ["Systemaudio", "Loopback", "Lautsprecher"]),
  row("echo", "recording", "Remove speaker echo", ["Echo", "AEC"]),
  row("noise", "recording", "Reduce background noise", ["Rauschen", "Noise"]),
  row("vad", "recording", "Skip silence when transcribing", ["Stille", "VAD", "Silence"]),
  row("recorder-bubble", "recording", "Show the recording bubble", ["Blase", "Bubble", "Overlay"]),
  row("consent-reminder", "recording", "Remind me about consent when recording starts", [
    "Einwilligung", "Consent", "Teilnehmende", "DSGVO",
  ]),
  row("detect-browser", "recording", "Detect video calls in the browser", ["Erkennung", "Detection", "Meet", "Teams", "Kamera"]),
  row("ignored-apps", "recording", "Ignored apps", ["Ignorieren", "Apps"]),
  row("quicknotes", "notes", "Quick notes with a shortcut", ["Schnellnotiz", "Quick note", "Notiz"]),
  row("dictation", "notes", "Dictate with a shortcut", ["Diktat", "Dictation", "Diktieren"]),
  row("cleanup", "notes", "Tidy up the text", ["Aufräumen", "Cleanup", "KI", "Füllwörter"]),
  row("typing", "notes", "Typing into other apps", ["Tippen", "Einfügen", "Bedienungshilfen", "Accessibility"]),
  row("dictation-history", "notes", "Keep dictations in the history", ["Verlauf", "History"]),
  row("engine", "transcription", "Engine", ["Parakeet", "Whisper", "ElevenLabs", "OpenAI", "Cloud"]),
  row("custom-vocabulary", "transcription", "Own terms", ["Begriffe", "Vokabular", "Vocabulary", "Namen", "Schreibweise"]),
  row("diarization", "transcription", "Separate speakers in online meetings", ["Sprecher", "Speaker", "Diarisierung"]),
  row("live-diarization", "transcription", "Separate in-room speakers live", ["Sprecher", "Vor Ort", "Live"]),
  row("live-model", "transcription", "Model for live text", ["Live-Modus", "Focus", "Nemotron"]),
  row("topic-model", "transcription", "Recognise topics with", ["Themen", "Topics", "Live-Modus"]),
  row("ai-backend", "summary", "Where does the AI run?", ["KI", "AI", "Ollama", "Claude", "Codex", "Backend", "Modell"]),
  row("ai-test", "summary", "Connection", ["Testen", "Test", "Verbindung"]),
  row("default-template", "summary", "Default template", ["Vorlage", "Template"]),
  row("templates", "summary", "Templates", ["Vorlage", "Template", "Eigene"]),
  row("speech-model", "models", "Transcription model", ["Parakeet", "Whisper", "Download", "Herunterladen"]),
  row("live-text-model", "models", "Live model", ["Live-Modus", "Download"]),
  row("builtin-model", "models", "Built-in model", ["Brund AI", "Eingebautes Modell", "Download"]),
  row("search-model", "models", "Search", ["Embedding", "Suche", "Semantisch"]),
  row("system-calendar", "calendar", "Use this computer's calendar", ["Systemkalender", "System calendar", "Kalender", "EventKit"], {
    platforms: ["macos"],
  }),
  row("calendar-feeds", "calendar", "Calendar feeds", ["ICS", "iCal", "Google", "Outlook", "Feed", "Kalender"]),
  row("send-to-wesk", "suite", "Send finished meetings to Wesk as time", ["Wesk", "Zeiterfassung", "Time"]),
  row("sorle-recaps", "suite", "Provide summaries for invoices", ["sorle", "Rechnung", "Recaps", "Invoice"]),
  row("companion-pair", "companion", "Pair a phone", [
    "Handy", "Phone", "iPhone", "Android", "Koppeln", "Pair", "QR", "Aufnahme", "Companion",
  ]),
  row("mcp-server", "mcp", "Local MCP server", ["MCP", "Claude Desktop", "Cursor", "KI-Client"]),
  row("webhooks", "webhooks", "Webhooks", ["Webhook", "n8n", "Zapier", "Automatisierung"]),
  row("keep-audio", "retention", "Keep the original audio after transcription", ["Audio", "Behalten", "Löschen"]),
  row("speaker-clips", "retention", "Keep a short clip per speaker", ["Clip", "Sprecher", "Stimme"]),
  row("audio-retention", "retention", "Delete audio after", ["Aufbewahrung", "Retention", "Tage"]),
  row("audio-limit", "retention", "Use at most", ["Speicher", "GB", "Limit", "Platz"]),
  row("dictation-retention", "retention", "Keep dictations for", ["Diktat", "Aufbewahrung"]),
  row("data-folder", "retention", "Data folder", ["Ordner", "Speicherort", "Folder"]),
  row("delete-dictations", "reset", "Delete all dictations", ["Löschen", "Delete", "Diktate", "Zurücksetzen"]),
  row("help-logs", "help", "Log folder", ["Protokoll", "Log", "Fehler", "Problem"]),
  row("about-version", "about", "Version", ["Version", "Über", "Danksagungen", "Credits"]),
];

export function filterSearchIndex(
  entries: readonly IndexEntry[],
  { platform, inAppUpdates }: { platform: string; inAppUpdates: boolean },
): IndexEntry[] {
  return entries
    .filter((entry) => !entry.platforms || entry.platforms.includes(platform))
    .filter((entry) => !entry.updater || inAppUpdates)
    .map((entry) =>
      platform === "linux" && entry.linuxKeywords ? { ...entry, keywords: [...entry.keywords, ...entry.linuxKeywords] } : entry,
    );
}

export interface SearchEntry {
  id: string;
  pane: string;
  label: string;
  paneLabel?: string;
  description?: string;
  keywords: readonly string[];
}

const wordCharacter = /[\p{L}\p{N}]/u;

// 3 at a word start, 1 inside a word, 0 when absent.
function matchValue(text: string, token: string): number {
  let found = false;
  for (let at = text.indexOf(token); at >= 0; at = text.indexOf(token, at + 1)) {
    if (at === 0 || !wordCharacter.test(text[at - 1]!)) return 3;
    found = true;
  }
  return found ? 1 : 0;
}

export function searchSettings<T extends SearchEntry>(entries: readonly T[], query: string, limit = 8): T[] {
  if (limit < 0) return [];
  const tokens = foldedText(query).split(" ").filter(Boolean);
  if (tokens.length === 0) return [];
  const scored: Array<{ entry: T; score: number }> = [];
  for (const entry of entries) {
    const label = foldedText(entry.label);
    const keywords = foldedText(entry.keywords.join(" "));
    const described = foldedText([entry.description ?? "", entry.paneLabel ?? ""].join(" "));
    let total = 0;
    let dropped = false;
    for (const token of tokens) {
      const score = Math.max(3 * matchValue(label, token), 2 * matchValue(keywords, token), matchValue(described, token));
      if (score === 0) {
        dropped = true;
        break;
      }
      total += score;
    }
    if (dropped) continue;
    if (label.startsWith(tokens[0]!)) total += 2;
    scored.push({ entry, score: total });
  }
  // Array sorting is stable: equal scores keep index order.
  scored.sort((a, b) => b.score - a.score);
  return scored.slice(0, limit).map((item) => item.entry);
}
