// Arrow, Home and End keys over a row or column of options, skipping
// disabled ones and wrapping; the index to move to, or null for other keys.
export function rovingTarget(key: string, current: number, enabled: readonly boolean[]): number | null {
  const usable = enabled.flatMap((on, index) => (on ? [index] : []));
  if (usable.length === 0) return null;
  const at = usable.indexOf(current);
  switch (key) {
    case "ArrowDown":
    case "ArrowRight":
      return usable[at < 0 ? 0 : (at + 1) % usable.length]!;
    case "ArrowUp":
    case "ArrowLeft":
      return usable[at < 0 ? usable.length - 1 : (at - 1 + usable.length) % usable.length]!;
    case "Home":
      return usable[0]!;
    case "End":
      return usable.at(-1)!;
  }
  return null;
}
