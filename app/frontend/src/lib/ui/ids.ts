// Element ids that tie labels, descriptions and popups together: a prefix
// naming the kind and a number unique to the instance.
const counters = new Map<string, number>();

export function instanceId(prefix: string): string {
  const next = (counters.get(prefix) ?? 0) + 1;
  counters.set(prefix, next);
  return `${prefix}${next}`;
}
