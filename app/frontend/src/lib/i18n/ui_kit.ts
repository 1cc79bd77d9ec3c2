// Texts of the shared UI kit, under dotted keys with named placeholders.
export const uiKitGerman: Record<string, string> = {
  "common.cancel": "Abbrechen",
  "common.close": "Schließen",
  "common.done": "Fertig",
  "common.retry": "Erneut versuchen",
  "common.loading": "Wird geladen …",
  "error.details": "Details",
  "error.copy": "Kopieren",
  "error.copied": "Kopiert",
  "about.version": "Version {version}",
};

export const uiKitEnglish: Record<string, string> = {
  "common.cancel": "Cancel",
  "common.close": "Close",
  "common.done": "Done",
  "common.retry": "Retry",
  "common.loading": "Loading…",
  "error.details": "Details",
  "error.copy": "Copy",
  "error.copied": "Copied",
  "about.version": "Version {version}",
};
