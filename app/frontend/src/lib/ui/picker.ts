// Filtering a picker's groups: every term of the query must occur in the
// option's label or one of its keywords; an id shows only in its first group.
import { lowerGerman } from "./menu";

export interface PickerOption {
  id: string;
  label: string;
  keywords?: string[];
  color?: string;
  meta?: string;
}

export interface PickerGroup {
  label: string;
  options: PickerOption[];
}

export interface PickerAction {
  id: string;
  label: string;
  onselect: () => void;
}

export function queryTerms(query: string): string[] {
  return lowerGerman(query.trim())
    .split(/\s+/)
    .filter((term) => term !== "");
}

export function filterGroups(groups: readonly PickerGroup[], query: string): PickerGroup[] {
  const terms = queryTerms(query);
  const seen = new Set<string>();
  const shown: PickerGroup[] = [];
  for (const group of groups) {
    const options = group.options.filter((option) => {
      if (seen.has(option.id)) return false;
      const texts = [option.label, ...(option.keywords ?? [])].map(lowerGerman);
      if (!terms.every((term) => texts.some((text) => text.includes(term)))) return false;
      seen.add(option.id);
      return true;
    });
    if (options.length > 0) shown.push({ label: group.label, options });
  }
  return shown;
}
