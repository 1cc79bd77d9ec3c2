// Scripted exits of floating layers: fade out while undoing the entry's
// offset and scale, with a cubic ease; no time at all under reduced motion.
import type { TransitionConfig } from "svelte/transition";

export function reducedMotion(): boolean {
  return globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
}

export interface ExitOptions {
  duration: number;
  y?: number;
  scale?: number;
}

export const popoverExit: ExitOptions = { duration: 110, y: -4, scale: 0.96 };
export const sheetExit: ExitOptions = { duration: 140, y: 8, scale: 0.99 };
export const scrimExit: ExitOptions = { duration: 140 };
export const toastExit: ExitOptions = { duration: 160, y: 12 };

export function exit(_node: Element, { duration, y = 0, scale = 1 }: ExitOptions): TransitionConfig {
  return {
    duration: reducedMotion() ? 0 : duration,
    easing: (t) => t * t * t,
    css: (t, u) => `opacity: ${t}; transform: translateY(${u * y}px) scale(${1 - u * (1 - scale)})`,
  };
}

// A disclosure's panel closing: height and padding to nothing while fading.
export function collapse(node: HTMLElement): TransitionConfig {
  const height = node.offsetHeight;
  return {
    duration: reducedMotion() ? 0 : 180,
    easing: (t) => 1 - Math.pow(1 - t, 3),
    css: (t) => `opacity: ${t}; height: ${t * height}px; overflow: hidden`,
  };
}
