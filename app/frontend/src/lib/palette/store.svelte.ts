// Whether the palette or the shortcuts overview is open, and the ids the
// user ran last, which outlive the page in local storage.
export const recentStorageKey = "norv.paletteRecent";
export const recentKept = 8;

function storedRecent(): string[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(recentStorageKey) ?? "null");
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((entry): entry is string => typeof entry === "string").slice(0, recentKept);
  } catch {
    return [];
  }
}

export class PaletteStore {
  open = $state(false);
  overview = $state(false);
  recent = $state<string[]>(storedRecent());

  toggle(): void {
    this.open = !this.open;
  }

  showOverview(): void {
    this.open = false;
    this.overview = true;
  }

  remember(id: string): void {
    this.recent = [id, ...this.recent.filter((entry) => entry !== id)].slice(0, recentKept);
    try {
      localStorage.setItem(recentStorageKey, JSON.stringify(this.recent));
    } catch {
      // The list still holds for this page.
    }
  }
}

export let paletteStore = new PaletteStore();

// For tests: a fresh store, as a new page would create it.
export function resetPalette(): PaletteStore {
  paletteStore = new PaletteStore();
  return paletteStore;
}
