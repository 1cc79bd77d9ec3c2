// The user's own terms that transcripts and tidied-up texts should spell
// right, and suggestions for them from clients, projects and people.

const longestTerm = 49;

export function collapseWhiteSpace(text: string): string {
  return text.replace(/\s+/gu, " ").trim();
}

const folded = (text: string) => text.toLocaleLowerCase();

export function addTerms(list: readonly string[], input: string): string[] {
  const result = [...list];
  const known = new Set(result.map(folded));
  for (const fragment of input.split(/[,;\r\n]/u)) {
    const term = collapseWhiteSpace(fragment);
    if (term === "" || [...term].length > longestTerm || known.has(folded(term))) continue;
    known.add(folded(term));
    result.push(term);
  }
  return result;
}

export interface SuggestionSources {
  firms?: ReadonlyArray<{ name?: string; projects?: ReadonlyArray<{ name?: string }> }>;
  people?: ReadonlyArray<{ name?: string; isMe?: boolean }>;
}

export function suggestionCandidates({ firms = [], people = [] }: SuggestionSources): string[] {
  const candidates: string[] = [];
  for (const firm of firms) {
    candidates.push(String(firm.name ?? ""));
    for (const project of firm.projects ?? []) candidates.push(String(project.name ?? ""));
  }
  for (const person of people) if (person.isMe !== true) candidates.push(String(person.name ?? ""));
  return candidates;
}

export function termSuggestions(terms: readonly string[], dismissed: readonly string[], candidates: readonly string[]): string[] {
  const seen = new Set([...terms, ...dismissed].map(folded));
  const suggestions: string[] = [];
  for (const candidate of candidates) {
    const text = collapseWhiteSpace(candidate);
    const length = [...text].length;
    if (length < 3 || length > longestTerm || seen.has(folded(text))) continue;
    seen.add(folded(text));
    suggestions.push(text);
  }
  return suggestions;
}
