// The settings search rows of these panes, in the order the search breaks
// ties by. Labels are the English source texts, translated when shown;
// keywords are never shown and hold German and English words side by side.
export interface PaneSearchRow {
  section: string;
  id: string;
  label: string;
  keywords: readonly string[];
  platforms?: readonly string[];
  updater?: boolean;
  linuxKeywords?: readonly string[];
}

export const paneSearchRows: readonly PaneSearchRow[] = [
  { section: "notes", id: "quicknotes", label: "Quick notes with a shortcut", keywords: ["Schnellnotiz", "Quick note", "Notiz"] },
  { section: "notes", id: "dictation", label: "Dictate with a shortcut", keywords: ["Diktat", "Dictation", "Diktieren"] },
  { section: "notes", id: "cleanup", label: "Tidy up the text", keywords: ["Aufräumen", "Cleanup", "KI", "Füllwörter"] },
  { section: "notes", id: "typing", label: "Typing into other apps", keywords: ["Tippen", "Einfügen", "Bedienungshilfen", "Accessibility"] },
  { section: "notes", id: "dictation-history", label: "Keep dictations in the history", keywords: ["Verlauf", "History"] },
  { section: "summary", id: "ai-backend", label: "Where does the AI run?", keywords: ["KI", "AI", "Ollama", "Claude", "Codex", "Backend", "Modell"] },
  { section: "summary", id: "ai-test", label: "Connection", keywords: ["Testen", "Test", "Verbindung"] },
  { section: "summary", id: "default-template", label: "Default template", keywords: ["Vorlage", "Template"] },
  { section: "summary", id: "templates", label: "Templates", keywords: ["Vorlage", "Template", "Eigene"] },
  { section: "models", id: "speech-model", label: "Transcription model", keywords: ["Parakeet", "Whisper", "Download", "Herunterladen"] },
  { section: "models", id: "live-text-model", label: "Live model", keywords: ["Live-Modus", "Download"] },
  { section: "models", id: "builtin-model", label: "Built-in model", keywords: ["Brund AI", "Eingebautes Modell", "Download"] },
  { section: "models", id: "search-model", label: "Search", keywords: ["Embedding", "Suche", "Semantisch"] },
  {
    section: "calendar",
    id: "system-calendar",
    label: "Use this computer's calendar",
    keywords: ["Systemkalender", "System calendar", "Kalender", "EventKit"],
    platforms: ["macos"],
  },
  { section: "calendar", id: "calendar-feeds", label: "Calendar feeds", keywords: ["ICS", "iCal", "Google", "Outlook", "Feed", "Kalender"] },
  { section: "suite", id: "send-to-wesk", label: "Send finished meetings to Wesk as time", keywords: ["Wesk", "Zeiterfassung", "Time"] },
  { section: "suite", id: "sorle-recaps", label: "Provide summaries for invoices", keywords: ["sorle", "Rechnung", "Recaps", "Invoice"] },
  {
    section: "companion",
    id: "companion-pair",
    label: "Pair a phone",
    keywords: ["Handy", "Phone", "iPhone", "Android", "Koppeln", "Pair", "QR", "Aufnahme", "Companion"],
  },
  { section: "mcp", id: "mcp-server", label: "Local MCP server", keywords: ["MCP", "Claude Desktop", "Cursor", "KI-Client"] },
  { section: "webhooks", id: "webhooks", label: "Webhooks", keywords: ["Webhook", "n8n", "Zapier", "Automatisierung"] },
  { section: "retention", id: "keep-audio", label: "Keep the original audio after transcription", keywords: ["Audio", "Behalten", "Löschen"] },
  { section: "retention", id: "speaker-clips", label: "Keep a short clip per speaker", keywords: ["Clip", "Sprecher", "Stimme"] },
  { section: "retention", id: "audio-retention", label: "Delete audio after", keywords: ["Aufbewahrung", "Retention", "Tage"] },
  { section: "retention", id: "audio-limit", label: "Use at most", keywords: ["Speicher", "GB", "Limit", "Platz"] },
  { section: "retention", id: "dictation-retention", label: "Keep dictations for", keywords: ["Diktat", "Aufbewahrung"] },
  { section: "retention", id: "data-folder", label: "Data folder", keywords: ["Ordner", "Speicherort", "Folder"] },
  { section: "reset", id: "delete-dictations", label: "Delete all dictations", keywords: ["Löschen", "Delete", "Diktate", "Zurücksetzen"] },
  { section: "help", id: "help-logs", label: "Log folder", keywords: ["Protokoll", "Log", "Fehler", "Problem"] },
  { section: "about", id: "about-version", label: "Version", keywords: ["Version", "Über", "Danksagungen", "Credits"] },
];
