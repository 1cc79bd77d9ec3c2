// German texts of the page's own namespace, keyed by their English source
// text: the table norv's own texts use too, so both speak alike.
import germanTexts from "../../../../../modules/norv-app/src/state/german_texts.json";

export const germanTable: Record<string, string> = germanTexts;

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
