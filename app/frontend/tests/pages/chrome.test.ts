// The kit's icons, marks, popovers, lists and window chrome in chromium:
// geometry, colours per theme, placement, motion, and an axe check.
import { describe, expect, inject, it } from "vitest";
import { pageForEachTest, seriousFindings } from "./page";

const page = pageForEachTest({ viewport: { width: 1100, height: 900 } });

const openChrome = async () => {
  await page.goto(new URL("/tests/pages/kit/chrome.html", inject("previewUrl")).href);
  await page.getByRole("heading", { name: "Chrome" }).waitFor();
};
const focusIn = (name: string) =>
  expect.poll(() => page.evaluate((label) => document.activeElement?.closest("[role=menu]")?.getAttribute("aria-label"), name)).toBe(name);
const box = async (selector: string) => (await page.locator(selector).first().boundingBox())!;
const accent = "rgb(255, 77, 46)";
const text = { dark: "rgb(241, 238, 230)", light: "rgb(26, 25, 23)" };

describe("glyphs and marks", () => {
  it("draws every glyph inside the 24-unit box with its margin", async () => {
    await openChrome();
    const outside = await page.evaluate(() =>
      [...document.querySelectorAll<SVGSVGElement>("[data-glyph]")].flatMap((svg) => {
        const parts = [...svg.querySelectorAll<SVGGraphicsElement>(":scope > path, :scope > rect, :scope > circle, :scope > g > *")];
        return parts
          .map((part) => part.getBBox())
          .filter((b) => b.x < 2.5 || b.y < 2.5 || b.x + b.width > 21.5 || b.y + b.height > 21.5)
          .map((b) => `${svg.dataset.glyph}: ${b.x.toFixed(2)} ${b.y.toFixed(2)} ${(b.x + b.width).toFixed(2)} ${(b.y + b.height).toFixed(2)}`);
      }),
    );
    expect(outside).toEqual([]);
    expect(await page.locator("[data-glyph]").count()).toBe(60);
  });

  it.each(["dark", "light"] as const)("in %s theme the current row's settings knob is accent, another row's the text colour", async (scheme) => {
    await page.emulateMedia({ colorScheme: scheme });
    await openChrome();
    const dot = (name: string) =>
      page
        .getByRole("button", { name, exact: true })
        .or(page.getByRole("button", { name: `${name}, 99+` }))
        .locator("[data-dot]")
        .evaluate((element) => [getComputedStyle(element).fill, getComputedStyle(element.closest("svg")!).stroke]);
    expect(await dot("Settings")).toEqual([accent, text[scheme]]);
    expect(await dot("Preferences")).toEqual([text[scheme], text[scheme]]);
  });

  it("moves a recording norv mark, never a sorle mark, and holds both still under reduced motion", async () => {
    const moving = () =>
      page.evaluate(() =>
        Object.fromEntries(
          [...document.querySelectorAll<SVGElement>("[data-testid=marks] .bd-mark")].map((mark) => [
            mark.dataset.app,
            mark.querySelector(".dot")!.getAnimations().length,
          ]),
        ),
      );
    await openChrome();
    expect(await moving()).toMatchObject({ norv: 1, sorle: 0, wesk: 1, quav: 1 });
    expect(await page.locator("[data-app=sorle].bd-mark").getAttribute("data-motion")).toBe("none");
    await page.emulateMedia({ reducedMotion: "reduce" });
    expect(await moving()).toEqual({ norv: 0, sorle: 0, wesk: 0, quav: 0 });
  });
});

describe("popovers", () => {
  it("opens a menu below its button, 4 px away, and a submenu 6 px to the right of its row and 5 px higher", async () => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await openChrome();
    const button = page.getByRole("button", { name: "Sort", exact: true });
    await button.click();
    const menu = page.getByRole("menu", { name: "Sort" });
    await menu.waitFor();
    const placed = async () => {
      const [anchor, panel] = [(await button.boundingBox())!, (await menu.boundingBox())!];
      return [Math.round(panel.y - (anchor.y + anchor.height)), Math.round(panel.x - anchor.x)];
    };
    await expect.poll(placed).toEqual([4, 0]);
    expect((await menu.boundingBox())!.width).toBeGreaterThanOrEqual(160);
    await focusIn("Sort");
    await page.keyboard.press("End");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowRight");
    const sub = page.getByRole("menu", { name: "Group by" });
    await sub.waitFor();
    // The submenu is drawn once unplaced before it is put beside its row.
    const offsets = async () => {
      const row = (await page.getByRole("menuitem", { name: "Group by" }).boundingBox())!;
      const subBox = (await sub.boundingBox())!;
      return [Math.round(subBox.x - (row.x + row.width)), Math.round(row.y - subBox.y)];
    };
    await expect.poll(offsets).toEqual([6, 5]);
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent?.trim())).toBe("Day");
  });

  it("flips a menu near the bottom edge upwards, and keeps it 8 px inside the window", async () => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await openChrome();
    const button = page.getByRole("button", { name: "Bottom menu" });
    await button.click();
    const menu = page.getByRole("menu", { name: "Bottom menu" });
    await menu.waitFor();
    const [anchor, panel] = [(await button.boundingBox())!, (await menu.boundingBox())!];
    expect(Math.round(anchor.y - (panel.y + panel.height))).toBe(4);
    expect(Math.round(1100 - (panel.x + panel.width))).toBeGreaterThanOrEqual(8);
  });

  it("clamps a tall popover 8 px from the edge with room for at least 120 px, and scrolls it", async () => {
    await page.setViewportSize({ width: 1100, height: 150 });
    await page.emulateMedia({ reducedMotion: "reduce" });
    await openChrome();
    await page.getByRole("button", { name: "Sort", exact: true }).click();
    const menu = page.getByRole("menu", { name: "Sort" });
    await menu.waitFor();
    const panel = (await menu.boundingBox())!;
    expect(panel.height).toBe(120);
    expect(await menu.evaluate((element) => [getComputedStyle(element).overflowY, element.scrollHeight > element.clientHeight])).toEqual(["auto", true]);
    expect(panel.y + panel.height).toBeLessThanOrEqual(150 - 8);
  });

  it("follows its anchor when the page scrolls", async () => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await openChrome();
    const button = page.getByRole("button", { name: "Sort", exact: true });
    await button.click();
    const menu = page.getByRole("menu", { name: "Sort" });
    await menu.waitFor();
    const before = (await menu.boundingBox())!.y;
    await page.getByTestId("page").evaluate((element) => element.scrollBy(0, 40));
    await expect.poll(async () => Math.round((await menu.boundingBox())!.y)).toBe(Math.round(before - 40));
  });

  it("opens a context menu at the pointer", async () => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await openChrome();
    const target = (await page.getByTestId("context").boundingBox())!;
    await page.mouse.click(target.x + 10, target.y + 5, { button: "right" });
    const menu = page.getByRole("menu", { name: "Meeting actions" });
    await menu.waitFor();
    // The panel shows (at no opacity) a frame before it is placed.
    await expect.poll(() => menu.evaluate((element) => getComputedStyle(element).opacity)).toBe("1");
    const panel = (await menu.boundingBox())!;
    // The marker is 1 px tall and the menu keeps its 4 px gap below it.
    expect(Math.abs(panel.x - (target.x + 10))).toBeLessThanOrEqual(1);
    expect(Math.abs(panel.y - (target.y + 5 + 1 + 4))).toBeLessThanOrEqual(1);
  });
});

describe("lists", () => {
  it("drops the last optional column first when the window narrows, and scrolls sideways past the rest", async () => {
    await openChrome();
    const headers = () => page.getByRole("table", { name: "Meetings" }).getByRole("columnheader").allTextContents();
    expect((await headers()).map((header) => header.trim())).toEqual(["", "Title", "People", "Length", "When"]);
    await page.setViewportSize({ width: 800, height: 900 });
    await expect.poll(async () => (await headers()).map((header) => header.trim())).toEqual(["", "Title", "People", "Length"]);
    await page.setViewportSize({ width: 560, height: 900 });
    await expect.poll(async () => (await headers()).map((header) => header.trim())).toEqual(["", "Title", "Length"]);
    await page.setViewportSize({ width: 300, height: 900 });
    const frame = page.locator(".bd-list");
    await expect.poll(() => frame.evaluate((element) => element.scrollWidth > element.clientWidth)).toBe(true);
  });

  it("folds the chips that do not fit into a menu button, relabelled by a folded choice", async () => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await openChrome();
    const group = page.getByRole("group", { name: "Show" });
    const fold = group.getByRole("button", { name: /^\+\d+$/ });
    await fold.waitFor();
    const folded = Number((await fold.textContent())!.trim().slice(1));
    const visible = await group.locator(":scope > .bd-chip").count();
    expect(visible + folded).toBe(7);
    expect(folded).toBeGreaterThan(0);
    const groupBox = (await group.boundingBox())!;
    expect((await fold.boundingBox())!.x + (await fold.boundingBox())!.width).toBeLessThanOrEqual(groupBox.x + groupBox.width + 0.5);
    await fold.click();
    await page.getByRole("menuitemradio", { name: "Archived 4" }).click();
    await expect.poll(async () => (await group.getByRole("button", { name: "Archived 4" }).count()) > 0).toBe(true);
  });

  it("shows the selection bar centred 16 px above the list's bottom while rows are selected", async () => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await openChrome();
    await page.getByRole("checkbox", { name: "Meeting 2" }).click();
    const bar = page.getByRole("toolbar", { name: "Selection" });
    await bar.waitFor();
    const [section, barBox] = [await box("[data-testid=list]"), (await bar.boundingBox())!];
    expect(Math.round(section.y + section.height - (barBox.y + barBox.height))).toBe(16);
    expect(Math.abs(barBox.x + barBox.width / 2 - (section.x + section.width / 2))).toBeLessThan(1);
    await page.keyboard.press("Escape");
    await bar.waitFor({ state: "detached" });
  });
});

describe("sidebar and header", () => {
  const nav = () => page.getByRole("navigation", { name: "Sections" });
  const navWidth = async () => Math.round((await nav().boundingBox())!.width);

  it("is 232 px wide, 64 px collapsed with Ctrl+\\, and the page starts after its resting width", async () => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await openChrome();
    expect(await navWidth()).toBe(232);
    await page.keyboard.press("Control+Backslash");
    await expect.poll(navWidth).toBe(64);
    expect(Math.round((await box("[data-testid=page]")).x)).toBe(64);
    await page.keyboard.press("Control+Backslash");
    await expect.poll(navWidth).toBe(232);
  });

  it("expands over the page after the pointer rests 150 ms in the strip, and collapses when it leaves", async () => {
    await page.clock.install();
    await page.emulateMedia({ reducedMotion: "reduce" });
    await openChrome();
    await page.keyboard.press("Control+Backslash");
    await expect.poll(navWidth).toBe(64);
    // From here the page's timers move only when the test says so.
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.mouse.move(30, 400);
    await page.clock.runFor(100);
    expect(await navWidth()).toBe(64);
    await page.clock.runFor(60);
    await expect.poll(navWidth).toBe(232);
    // Over the page, not pushing it, and raised with its shadow.
    expect(Math.round((await box("[data-testid=page]")).x)).toBe(64);
    expect(await nav().evaluate((element) => getComputedStyle(element).boxShadow)).not.toBe("none");
    await page.mouse.move(600, 400);
    await expect.poll(navWidth).toBe(64);

    // Leaving the strip before 150 ms cancels the expansion.
    await page.mouse.move(30, 400);
    await page.clock.runFor(100);
    await page.mouse.move(600, 400);
    await page.clock.runFor(200);
    expect(await navWidth()).toBe(64);

    // A click on the toggle while hover-expanded collapses it for good: the
    // pointer, now beside the narrow strip, has to come back first.
    await page.mouse.move(30, 500);
    await page.clock.runFor(160);
    await expect.poll(navWidth).toBe(232);
    await page.getByRole("button", { name: "Collapse sidebar" }).click();
    await expect.poll(navWidth).toBe(64);
    await page.clock.runFor(300);
    expect(await navWidth()).toBe(64);
    expect(await page.getByRole("button", { name: "Expand sidebar" }).getAttribute("aria-expanded")).toBe("false");
    await page.mouse.move(30, 400);
    await page.clock.runFor(160);
    await expect.poll(navWidth).toBe(232);
  });

  it("a collapsed sidebar expands when keyboard focus enters it from the page, and collapses when focus leaves", async () => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await openChrome();
    await page.keyboard.press("Control+Backslash");
    await expect.poll(navWidth).toBe(64);
    await page.mouse.move(600, 400);
    // The header's back button is the page's first stop; before it lies the sidebar's last row.
    await page.getByRole("button", { name: "Meetings", exact: true }).focus();
    await page.keyboard.press("Shift+Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("People");
    await expect.poll(navWidth).toBe(232);
    expect(await nav().getAttribute("data-compact")).toBe("false");
    await page.keyboard.press("Tab");
    await expect.poll(navWidth).toBe(64);
  });

  it.each([
    ["no-preference", "0.22s"],
    ["reduce", "1e-05s"],
  ] as const)("with reduced motion %s the sidebar widens over %s", async (reducedMotion, duration) => {
    await page.emulateMedia({ reducedMotion });
    await openChrome();
    expect(await nav().evaluate((element) => getComputedStyle(element).transitionDuration.split(", ")[0])).toBe(duration);
  });

  it("hides the pager's position text when the header row is narrower than 36 rem", async () => {
    await openChrome();
    const position = page.getByText("2 of 3");
    expect(await position.isVisible()).toBe(true);
    await page.setViewportSize({ width: 640, height: 900 });
    await expect.poll(() => position.isVisible()).toBe(false);
  });
});

describe("accessibility", () => {
  it.each(["dark", "light"] as const)("has no serious or critical axe findings in %s theme, with a menu and a picker open", async (scheme) => {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
    await openChrome();
    expect(await seriousFindings(page)).toEqual([]);
    await page.getByRole("button", { name: "Sort", exact: true }).click();
    await page.getByRole("menu", { name: "Sort" }).waitFor();
    await focusIn("Sort");
    await page.keyboard.press("End");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowRight");
    await page.getByRole("menu", { name: "Group by" }).waitFor();
    expect(await seriousFindings(page)).toEqual([]);
    await page.keyboard.press("Tab");
    await page.getByRole("button", { name: "Speaker: Unknown" }).click();
    await page.getByRole("combobox", { name: "Find a person" }).waitFor();
    expect(await seriousFindings(page)).toEqual([]);
    await page.keyboard.press("Control+Backslash");
    await expect.poll(() => nav().getAttribute("data-compact")).toBe("true");
    expect(await seriousFindings(page)).toEqual([]);
  });

  const nav = () => page.getByRole("navigation", { name: "Sections" });
});
