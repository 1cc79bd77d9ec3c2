// After a transcript edit: words the user put in place of misheard ones,
// offered as the user's own terms for the speech models.
const edges = /^[\p{P}\p{S}]+|[\p{P}\p{S}]+$/gu;
const bare = (token: string) => token.replace(edges, "");
const words = (text: string) => text.split(/\s+/).filter((t) => t !== "");
const middleLimit = 400;

function replacements(before: string, after: string): string[][] {
  const old = words(before);
  const now = words(after);
  let lead = 0;
  while (lead < old.length && lead < now.length && bare(old[lead]!) === bare(now[lead]!)) lead++;
  let trail = 0;
  while (trail < old.length - lead && trail < now.length - lead && bare(old[old.length - 1 - trail]!) === bare(now[now.length - 1 - trail]!)) trail++;
  const a = old.slice(lead, old.length - trail).map(bare);
  const b = now.slice(lead, now.length - trail);
  const bBare = b.map(bare);
  const n = a.length;
  const m = b.length;
  if (n === 0 || m === 0 || n > middleLimit || m > middleLimit) return [];
  const width = m + 1;
  const table = new Int32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--)
    for (let j = m - 1; j >= 0; j--)
      table[i * width + j] = a[i] === bBare[j] ? table[(i + 1) * width + j + 1]! + 1 : Math.max(table[(i + 1) * width + j]!, table[i * width + j + 1]!);
  const found: string[][] = [];
  let current: string[] = [];
  let dropped = false;
  const close = () => {
    if (dropped && current.length > 0) found.push(current);
    current = [];
    dropped = false;
  };
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] === bBare[j]) {
      close();
      i++;
      j++;
    } else if (j < m && (i >= n || table[i * width + j + 1]! >= table[(i + 1) * width + j]!)) {
      current.push(b[j]!);
      j++;
    } else {
      dropped = true;
      i++;
    }
  }
  close();
  return found;
}

export function suggestTerms(before: readonly string[], after: readonly string[], vocabulary: readonly string[]): string[] {
  const pairs: Array<[string, string]> =
    before.length === after.length ? before.map((text, index) => [text, after[index]!]) : [[before.join(" "), after.join(" ")]];
  const known = new Set(vocabulary.map((term) => term.toLocaleLowerCase()));
  const taken: string[] = [];
  for (const [old, now] of pairs) {
    if (old === now) continue;
    for (const replacement of replacements(old, now)) {
      const tokens = replacement.map(bare).filter((t) => t !== "");
      const candidate = tokens.join(" ");
      const key = candidate.toLocaleLowerCase();
      if (tokens.length > 3 || [...candidate].length < 2 || !/\p{L}/u.test(candidate) || known.has(key)) continue;
      known.add(key);
      taken.push(candidate);
      if (taken.length === 3) return taken;
    }
  }
  return taken;
}

// The vocabulary with the terms appended that it does not hold yet.
export function mergeTerms(vocabulary: readonly string[], terms: readonly string[]): string[] {
  const merged = [...vocabulary];
  const known = new Set(merged.map((term) => term.toLocaleLowerCase()));
  for (const piece of terms.join("\n").split(/[,;\n]/)) {
    const term = piece.replace(/\s+/g, " ").trim();
    const key = term.toLocaleLowerCase();
    if (term === "" || term.length > 49 || known.has(key)) continue;
    known.add(key);
    merged.push(term);
  }
  return merged;
}
