import { cleanup, render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it } from "vitest";
import AppMark from "./AppMark.svelte";
import BrandLockup from "./BrandLockup.svelte";
import Icon from "./Icon.svelte";
import InlineIcon from "./InlineIcon.svelte";
import Wordmark from "./Wordmark.svelte";
import { glyphs, plainIconMarkup, type GlyphName } from "./glyphs";
import { CopyIcon, DictationIcon, MeetingIcon, SettingsIcon } from "./icons";

afterEach(() => cleanup());

const svg = (container: HTMLElement) => container.querySelector("svg")!;

describe("Icon", () => {
  it.each([
    // size, stroke, drawn stroke, dot gap, cut gap: at 12 px one device pixel is 2 units.
    [48, undefined, 1.75, 0.875, 1.375],
    [24, undefined, 1.75, 1, 1.375],
    [12, undefined, 1.75, 2, 2],
    [16, 3, 3, 1.5, 1.5],
    [48, 0, 1.75, 0.875, 1.375],
    [48, Number.NaN, 1.75, 0.875, 1.375],
    [48, -2, 1.75, 0.875, 1.375],
  ])("at %s px with stroke %s draws %s wide, knocking out the dot by %s and cuts by %s", (size, stroke, drawn, dotGap, cutGap) => {
    // The pencil has a cut and no dot; the settings glyph has a dot and no cut.
    const pencil = svg(render(Icon, { glyph: "pencil", size, strokeWidth: stroke }).container);
    expect(pencil.getAttribute("stroke-width")).toBe(String(drawn));
    const cutMask = pencil.querySelector("mask path")!;
    expect(Number(cutMask.getAttribute("stroke-width"))).toBeCloseTo(drawn + 2 * cutGap);
    const settings = svg(render(Icon, { glyph: "settings", size, strokeWidth: stroke }).container);
    const dotMask = settings.querySelector("mask circle")!;
    expect(Number(dotMask.getAttribute("r"))).toBeCloseTo(2.5 + dotGap);
    expect(settings.querySelector("[data-dot]")!.getAttribute("r")).toBe("2.5");
  });

  it("draws the lines through the mask and the cut again on top, all with round caps in the text colour", () => {
    const icon = svg(render(Icon, { glyph: "clipboard" }).container);
    const maskId = icon.querySelector("mask")!.id;
    expect(icon.querySelector("g")!.getAttribute("mask")).toBe(`url(#${maskId})`);
    expect(icon.querySelector("g rect")).not.toBeNull();
    expect(icon.querySelectorAll(":scope > path[data-cut]")).toHaveLength(1);
    expect([icon.getAttribute("stroke"), icon.getAttribute("stroke-linecap"), icon.getAttribute("stroke-linejoin")]).toEqual([
      "currentColor",
      "round",
      "round",
    ]);
    expect([icon.getAttribute("viewBox"), icon.getAttribute("fill"), icon.getAttribute("class")]).toEqual(["0 0 24 24", "none", "bd-icon "]);
    // Two icons never share a mask.
    const other = svg(render(Icon, { glyph: "clipboard" }).container);
    expect(other.querySelector("mask")!.id).not.toBe(maskId);
  });

  it("a glyph without cut or dot has no mask", () => {
    const icon = svg(render(Icon, { glyph: "x" }).container);
    expect(icon.querySelector("mask")).toBeNull();
    expect(icon.querySelector("g")).toBeNull();
  });

  it.each([
    [{}, "true"],
    [{ "aria-label": "Copy" }, null],
    [{ role: "img", "aria-labelledby": "x" }, null],
    [{ title: "Copy" }, null],
    [{ "data-testid": "plain" }, "true"],
  ])("with the attributes %o is aria-hidden=%s", (attributes, hidden) => {
    const icon = svg(render(Icon, { glyph: "copy", ...attributes }).container);
    expect(icon.getAttribute("aria-hidden")).toBe(hidden);
  });

  it("fills the dot from --bd-icon-dot in the text colour, or in a colour it was given", () => {
    const plain = svg(render(Icon, { glyph: "info" }).container);
    expect(plain.querySelector("[data-dot]")!.getAttribute("fill")).toBe("var(--bd-icon-dot, currentColor)");
    const red = svg(render(Icon, { glyph: "info", color: "var(--bd-accent)" }).container);
    expect(red.querySelector("[data-dot]")!.getAttribute("fill")).toBe("var(--bd-accent)");
    expect(red.getAttribute("stroke")).toBe("var(--bd-accent)");
  });

  it.each([
    ["ai", [18.5, 5.5, 1.75]],
    ["feedback", [12, 10.75, 1.75]],
    ["info", [12, 7.75, 1.4]],
    ["local", [16.5, 17, 1.5]],
    ["people", [16.5, 8.75, 2.25]],
    ["phone", [12, 17.25, 1.25]],
    ["photo-camera", [12, 13.25, 2.5]],
    ["quote", [16, 9.5, 2.75]],
    ["settings", [15, 16, 2.5]],
    ["timer", [15.88, 5.29, 2]],
    ["today", [6, 12, 2]],
    ["window", [7.25, 8.75, 1.25]],
  ] as const)("the %s glyph carries its dot at %o", (name, dot) => {
    expect(glyphs[name as GlyphName]).toHaveProperty("dot", dot);
  });

  it("only the glyphs with an accent carry a dot, and the set has its 60 glyphs", () => {
    const dotted = Object.entries(glyphs)
      .filter(([, glyph]) => "dot" in glyph)
      .map(([name]) => name);
    expect(dotted.sort()).toEqual(["ai", "feedback", "info", "local", "people", "phone", "photo-camera", "quote", "settings", "timer", "today", "window"]);
    expect(Object.keys(glyphs)).toHaveLength(60);
  });
});

describe("an icon's plain markup", () => {
  // The same element as Icon draws: every attribute and every primitive.
  const shape = (icon: Element) => ({
    attributes: Object.fromEntries([...icon.attributes].map((attribute) => [attribute.name, attribute.value])),
    children: [...icon.children].map((child) => [child.tagName, ...[...child.attributes].map((attribute) => `${attribute.name}=${attribute.value}`)]),
  });
  it.each<[GlyphName, number, number | undefined, string]>([
    ["camera", 14, 1.75, ""],
    ["ellipsis", 16, 1.75, "shrink-0 "],
    ["notes", 11, undefined, ""],
    ["mic", 24, 3, "text-meta"],
    ["chevron-right", 12, Number.NaN, "a\"b"],
  ])("of %s at %s px with stroke %s and class %o is what Icon draws", (glyph, size, strokeWidth, extra) => {
    const drawn = svg(render(Icon, { glyph, size, strokeWidth, class: extra }).container);
    const holder = document.createElement("div");
    holder.innerHTML = plainIconMarkup(glyph, size, strokeWidth, extra)!;
    expect(holder.children).toHaveLength(1);
    expect(shape(holder.firstElementChild!)).toEqual(shape(drawn));
  });

  it("is none for a glyph with a cut or a dot, whose mask needs an id of its own", () => {
    expect(plainIconMarkup("pencil", 16)).toBeNull();
    expect(plainIconMarkup("settings", 16)).toBeNull();
  });
});

describe("InlineIcon and the named icons", () => {
  it("is 16 px and never shrinks; with a label it is an image of that name, else hidden", () => {
    const { container } = render(InlineIcon, { glyph: "stop", class: "text-meta" });
    const hidden = svg(container);
    expect([hidden.getAttribute("width"), hidden.getAttribute("aria-hidden")]).toEqual(["16", "true"]);
    expect(hidden.getAttribute("class")).toContain("shrink-0");
    expect(hidden.getAttribute("class")).toContain("text-meta");
    render(InlineIcon, { glyph: "stop", label: "Stop recording" });
    expect(screen.getByRole("img", { name: "Stop recording" }).getAttribute("width")).toBe("16");
  });

  it("draws each named icon with its glyph; the meeting and dictation icons keep their kind colours", () => {
    const copy = svg(render(CopyIcon, { size: 20 }).container);
    expect(copy.getAttribute("width")).toBe("20");
    expect(copy.querySelectorAll("rect")).toHaveLength(1);
    expect(svg(render(SettingsIcon).container).querySelector("[data-dot]")).not.toBeNull();
    expect(svg(render(MeetingIcon).container).getAttribute("stroke")).toBe("var(--kind-meeting)");
    expect(svg(render(DictationIcon).container).getAttribute("stroke")).toBe("var(--kind-dictation)");
  });
});

describe("AppMark, Wordmark and BrandLockup", () => {
  it.each([
    ["norv", "recording", "recording"],
    ["norv", "ringing", "none"],
    ["sorle", "recording", "none"],
    ["wesk", "reminder", "reminder"],
    ["quav", "muted", "muted"],
    ["quav", undefined, "none"],
  ] as const)("%s asked to move as %s moves as %s", (app, motion, effective) => {
    const mark = svg(render(AppMark, { app, motion }).container);
    expect([mark.dataset.app, mark.dataset.motion]).toEqual([app, effective]);
    expect([mark.getAttribute("width"), mark.getAttribute("viewBox")]).toEqual(["22", "70 70 860 860"]);
  });

  it.each([
    ["norv", "none", "accent", "var(--bd-accent)"],
    ["norv", "none", "ink", "var(--bd-text)"],
    ["quav", "off", "accent", "var(--bd-text-meta)"],
  ] as const)("%s in %s with the %s dot fills it with %s", (app, motion, dot, fill) => {
    const mark = svg(render(AppMark, { app, motion, dot }).container);
    expect(mark.querySelector(".dot")!.getAttribute("fill")).toBe(fill);
  });

  it("is an image named by its label, or hidden without one", () => {
    render(AppMark, { app: "wesk", label: "Wesk" });
    expect(screen.getByRole("img", { name: "Wesk" }).getAttribute("aria-hidden")).toBeNull();
    const hidden = svg(render(AppMark, { app: "wesk" }).container);
    expect(hidden.getAttribute("aria-hidden")).toBe("true");
  });

  it.each([
    ["norv", "norv"],
    ["wesk", "Wesk"],
    ["quav", "Quav"],
    ["sorle", "sorle"],
  ] as const)("the %s wordmark is announced as %s only", (app, name) => {
    render(Wordmark, { app, size: 20 });
    const mark = screen.getByRole("img", { name });
    expect(mark.style.fontSize).toBe("20px");
    for (const child of mark.children) expect(child.getAttribute("aria-hidden")).toBe("true");
  });

  it("the lockup shows the wordmark, or collapsed only the mark at 1.3 times the size in ink", () => {
    render(BrandLockup, { app: "norv", size: 18 });
    expect(screen.getByRole("img", { name: "norv" }).classList.contains("bd-wordmark")).toBe(true);
    cleanup();
    render(BrandLockup, { app: "quav", size: 18, collapsed: true });
    const mark = screen.getByRole("img", { name: "Quav" });
    expect([mark.tagName.toLowerCase(), mark.getAttribute("width")]).toEqual(["svg", "23"]);
    expect(mark.querySelector(".dot")!.getAttribute("fill")).toBe("var(--bd-text)");
  });
});
