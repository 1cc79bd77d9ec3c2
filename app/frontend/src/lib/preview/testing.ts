// What the unit tests over the preview backend share.
import { vi } from "vitest";
import { previewCallLog } from "./backend";

// The arguments of each call of `command` the preview backend took, in order.
export const calls = (command: string) => previewCallLog.filter((entry) => entry.cmd === command).map((entry) => entry.args);

// The page as under reduced motion, so that no transition waits.
export function reduceMotion(): void {
  vi.spyOn(window, "matchMedia").mockImplementation(
    (query: string) => ({ matches: query.includes("reduce"), media: query, addEventListener() {}, removeEventListener() {} }) as never,
  );
}
