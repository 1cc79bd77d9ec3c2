// The dictation history as the main window lists it.
export interface DictationEntry {
  id: string;
  startedAt?: string | null;
  durationSeconds?: number | null;
  text?: string | null;
}

export function matchingDictations<T extends DictationEntry>(history: readonly T[], search: string): T[] {
  const wanted = search.trim().toLowerCase();
  if (wanted === "") return [...history];
  return history.filter((entry) => (entry.text ?? "").toLowerCase().includes(wanted));
}

// Entries without a start count as the epoch.
export const dictationTime = (entry: DictationEntry) => Date.parse(entry.startedAt ?? "") || 0;

// Whole seconds, or null below one second.
export function dictationSeconds(entry: DictationEntry): number | null {
  const seconds = entry.durationSeconds ?? 0;
  return seconds >= 1 ? Math.round(seconds) : null;
}

// Copies of several entries read as paragraphs.
export const joinedTexts = (entries: readonly DictationEntry[]) => entries.map((entry) => entry.text ?? "").join("\n\n");

// The entry after the one with `id`; null for the last or an unknown one.
export function followingEntry<T extends DictationEntry>(history: readonly T[], id: string): T | null {
  const index = history.findIndex((entry) => entry.id === id);
  return index >= 0 ? (history[index + 1] ?? null) : null;
}
