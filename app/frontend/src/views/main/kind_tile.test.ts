import { cleanup, render } from "@testing-library/svelte";
import { afterEach, describe, expect, it } from "vitest";
import Icon from "../../lib/ui/Icon.svelte";
import KindTile from "./KindTile.svelte";

afterEach(() => cleanup());

describe("KindTile", () => {
  it.each([
    ["meeting", "normal", "camera", 14, "24px"],
    ["note", "small", "notes", 11, "16px"],
    ["dictation", "normal", "mic", 14, "24px"],
  ] as const)("a %s tile (%s) holds the %s glyph at %s px, Icon's own drawing, in a %s square", (kind, size, glyph, px, side) => {
    const tile = render(KindTile, { kind, size }).container.querySelector<HTMLElement>("span[aria-hidden]")!;
    const icon = render(Icon, { glyph, size: px, strokeWidth: 1.75 }).container.querySelector("svg")!;
    expect(tile.children).toHaveLength(1);
    expect(tile.firstElementChild!.outerHTML).toBe(icon.outerHTML.replaceAll("<!---->", ""));
    expect([tile.style.width, tile.style.height, tile.style.color]).toEqual([side, side, `var(--kind-${kind})`]);
  });

  it("swaps its glyph when the kind changes, never holding two", async () => {
    const { container, rerender } = render(KindTile, { kind: "meeting" });
    await rerender({ kind: "note" });
    const tile = container.querySelector<HTMLElement>("span[aria-hidden]")!;
    expect(tile.querySelectorAll("svg")).toHaveLength(1);
    expect(tile.querySelector("path")!.getAttribute("d")).toMatch(/^M14\.5 3\.5H7/);
    expect(tile.style.color).toBe("var(--kind-note)");
  });
});
