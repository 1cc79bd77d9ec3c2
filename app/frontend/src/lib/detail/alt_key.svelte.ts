// One page-wide flag: whether Alt is held, for the split caret of the
// transcript's word lines.
let held = $state(false);
let installed = false;

export const altKey = {
  get held(): boolean {
    return held;
  },
};

export function installAltWatch(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  const fromKey = (event: KeyboardEvent) => (held = event.altKey);
  window.addEventListener("keydown", fromKey, { capture: true });
  window.addEventListener("keyup", fromKey, { capture: true });
  window.addEventListener("mousemove", (event) => (held = event.altKey), { passive: true });
  window.addEventListener("blur", () => (held = false));
}
