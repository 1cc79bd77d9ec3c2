// The About pane's dotted keys of its own, which the kit's table does not
// carry; every other key these panes show is the kit's.
import { fillNamed } from "../i18n/fill";
import { translator, trKey } from "../i18n/translate.svelte";

const english: Record<string, string> = {
  "about.role.transcription": "Offline transcription",
  "about.role.whisper": "Optional offline engine",
  "about.role.live": "Optional live transcription",
  "about.role.vad": "Voice activity detection",
  "about.role.segmentation": "Speaker separation",
  "about.role.embedding": "Speaker embedding",
  "about.role.asr": "Speech recognition runtime",
  "about.role.inference": "Model inference",
  "about.role.llm": "Local language model server",
  "about.role.database": "Meeting database",
  "about.role.windows": "Windows and web views",
  "about.role.json": "JSON",
  "about.role.frontend": "Front end",
  "about.role.styles": "Styles",
  "about.role.fonts": "Fonts",
};

const german: Record<string, string> = {
  "about.role.transcription": "Offline-Transkription",
  "about.role.whisper": "Optionale Offline-Engine",
  "about.role.live": "Optionale Live-Transkription",
  "about.role.vad": "Sprachaktivitätserkennung",
  "about.role.segmentation": "Sprechertrennung",
  "about.role.embedding": "Sprecher-Merkmale",
  "about.role.asr": "Laufzeit der Spracherkennung",
  "about.role.inference": "Modellausführung",
  "about.role.llm": "Lokaler Sprachmodell-Server",
  "about.role.database": "Meeting-Datenbank",
  "about.role.windows": "Fenster und Web-Ansichten",
  "about.role.json": "JSON",
  "about.role.frontend": "Oberfläche",
  "about.role.styles": "Gestaltung",
  "about.role.fonts": "Schriften",
};

export function kitText(key: string, parameters?: Record<string, unknown>): string {
  const text = trKey(key, parameters);
  if (text !== key) return text;
  return fillNamed((translator.language === "de" ? german : english)[key] ?? english[key] ?? key, parameters);
}
