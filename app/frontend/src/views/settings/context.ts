// The row a link or a search result points at, handed from the layout to
// every row below it.
import { getContext, setContext } from "svelte";

const key = Symbol("settings-highlight");

export interface HighlightSource {
  readonly current: string | null;
}

export function provideHighlight(source: HighlightSource): void {
  setContext(key, source);
}

export function highlightSource(): HighlightSource {
  return getContext<HighlightSource | undefined>(key) ?? { current: null };
}
