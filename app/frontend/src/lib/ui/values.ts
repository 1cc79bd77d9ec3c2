// The pure rules behind some controls: avatar initials and colour, the
// stepper's number texts, a badge's progress.
export function initials(name: string): string {
  const words = name.split(" ").filter((word) => word !== "").slice(0, 2);
  const letters = words.map((word) => String.fromCodePoint(word.codePointAt(0)!).toUpperCase()).join("");
  return letters === "" ? "?" : letters;
}

// djb2 over code points, kept modulo 2^64 as the other windows do.
export function avatarColorIndex(name: string): number {
  let hash = 5381n;
  for (const char of name) hash = (hash * 33n + BigInt(char.codePointAt(0)!)) & 0xffff_ffff_ffff_ffffn;
  return Number(hash % 6n);
}

export function stepDecimals(step: number): number {
  const text = String(step);
  if (text.includes("e-")) return Number(text.split("e-")[1]);
  const dot = text.indexOf(".");
  return dot < 0 ? 0 : text.length - dot - 1;
}

export function stepperText(value: number, step: number): string {
  return value.toFixed(stepDecimals(step)).replace(".", ",");
}

// White space removed, the first comma read as the decimal point; anything
// else that is not a plain decimal number gives null.
export function parseStepperText(text: string): number | null {
  const plain = text.replace(/\s+/g, "").replace(",", ".");
  if (!/^-?(\d+(\.\d+)?|\.\d+)$/.test(plain)) return null;
  return Number(plain);
}

export function clampToStep(value: number, min: number, max: number, step: number): number {
  const clamped = Math.min(max, Math.max(min, value));
  return Number(clamped.toFixed(stepDecimals(step)));
}

export function progressFraction(progress: number | null | undefined): number {
  if (typeof progress !== "number" || !Number.isFinite(progress)) return 0;
  return Math.min(1, Math.max(0, progress));
}
