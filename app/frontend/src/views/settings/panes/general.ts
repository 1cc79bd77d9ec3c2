// Choices of the general pane.

export const languageList: ReadonlyArray<readonly [string, string]> = [
  ["en", "English"], ["de", "German"], ["fr", "French"], ["es", "Spanish"], ["it", "Italian"], ["pt", "Portuguese"],
  ["nl", "Dutch"], ["pl", "Polish"], ["el", "Greek"], ["ar", "Arabic"], ["ja", "Japanese"], ["zh", "Chinese"],
  ["vi", "Vietnamese"], ["ko", "Korean"],
];

// A language choice as stored: null for the choice that follows something
// else (`none`) or nothing, else the code.
export function languageValue(choice: string, none: string): string | null {
  const value = choice.trim().toLowerCase();
  return value === "" || value === none ? null : value;
}

const archiveWeeks = [0, 1, 2, 3, 4, 6, 8, 12];

export function archiveWeekOptions(stored: unknown): number[] {
  const weeks = typeof stored === "number" && Number.isFinite(stored) ? stored : 0;
  return archiveWeeks.includes(weeks) ? archiveWeeks : [...archiveWeeks, weeks];
}
