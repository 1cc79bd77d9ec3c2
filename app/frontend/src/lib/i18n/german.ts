// German texts of the page's own namespace, keyed by their English source
// text. Every placeholder of a key comes back in the same positional form.
export const germanTable: Record<string, string> = {
  "Loading…": "Wird geladen …",
  "Could not load data.": "Daten konnten nicht geladen werden.",
  Retry: "Erneut versuchen",
  Cancel: "Abbrechen",
  Done: "Fertig",
  "Delete “%@”?": "„%@“ löschen?",
  "1 meeting": "1 Meeting",
  "%lld meetings": "%lld Meetings",
  "%1$@ of audio from %2$lld meetings is deleted now.": "%1$@ Audio aus %2$lld Meetings werden jetzt gelöscht.",
  "updated %llds ago": "vor %lld s aktualisiert",
  "Settings couldn't be saved.": "Die Einstellungen konnten nicht gespeichert werden.",
  "%d%% match": "%d %% Übereinstimmung",
  Recordings: "Aufnahmen",
  Ready: "Bereit",
  Recording: "Aufnahme",
  "Finishing…": "Wird abgeschlossen …",
  "Start recording": "Aufnahme starten",
  "Stop recording": "Aufnahme beenden",
};

// English texts that differ from their keys: German source texts that norv
// sends, and words used in the middle of a sentence.
export const englishOverrides: Record<string, string> = {
  "Available (contact status)": "Available",
  Projekte: "Projects",
  "Qwen3.5 2B (1,28 GB · schnell)": "Qwen3.5 2B (1.28 GB · fast)",
  "Qwen3.5 4B (2,71 GB · ausgewogen)": "Qwen3.5 4B (2.71 GB · balanced)",
  "Qwen3.5 9B (5,68 GB · ab 16 GB Arbeitsspeicher)": "Qwen3.5 9B (5.68 GB · needs 16 GB memory)",
  Recordings: "recordings",
};
