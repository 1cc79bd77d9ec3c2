// The UI kit in chromium: token values per theme, window classes, sizes
// and placement, reduced motion, fonts from the bundle, and an axe check.
import { beforeEach, describe, expect, inject, it } from "vitest";
import { pageForEachTest, seriousFindings } from "./page";

const page = pageForEachTest({ viewport: { width: 1100, height: 900 } });
let requests: string[];
beforeEach(() => {
  requests = [];
  page.on("request", (request) => requests.push(request.url()));
});

const open = async (path: string) => {
  await page.goto(new URL(path, inject("previewUrl")).href);
};
const openKit = async () => {
  await open("/tests/pages/kit/index.html");
  await page.getByRole("heading", { name: "Kit" }).waitFor();
};
const bodyBackground = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const box = async (selector: string) => (await page.locator(selector).first().boundingBox())!;

const dark = "rgb(22, 21, 19)";
const light = "rgb(244, 243, 239)";

describe("themes", () => {
  it.each([
    ["light", null, light],
    ["dark", null, dark],
    ["light", "dark", dark],
    ["dark", "light", light],
  ] as const)("a system preferring %s with data-theme %s shows %s", async (scheme, attribute, background) => {
    await page.emulateMedia({ colorScheme: scheme });
    await openKit();
    await page.evaluate((theme) => {
      if (theme) document.documentElement.setAttribute("data-theme", theme);
    }, attribute);
    expect(await bodyBackground()).toBe(background);
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe(
      background === dark ? "dark" : "light",
    );
  });

  it("follows a change of the system scheme at once while the appearance is system", async () => {
    await page.emulateMedia({ colorScheme: "light" });
    await openKit();
    expect(await bodyBackground()).toBe(light);
    await page.emulateMedia({ colorScheme: "dark" });
    expect(await bodyBackground()).toBe(dark);
  });

  it("keeps warnings in the text colour, with a 2 px border, in light theme", async () => {
    await page.emulateMedia({ colorScheme: "light" });
    await openKit();
    const warn = await page.getByText("Failed").evaluate((element) => {
      const badge = element.closest(".bd-badge")!;
      const style = getComputedStyle(badge);
      return { color: style.color, border: style.borderTopWidth, borderColor: style.borderTopColor };
    });
    expect(warn).toEqual({ color: "rgb(26, 25, 23)", border: "2px", borderColor: "rgb(26, 25, 23)" });
  });
});

describe("window classes", () => {
  it.each([
    ["/?window=tray", "rgba(0, 0, 0, 0)"],
    ["/?window=tray&platform=macos", dark],
    ["/?window=onboarding", dark],
  ])("%s has the body background %s", async (path, background) => {
    await page.emulateMedia({ colorScheme: "dark" });
    await open(path);
    // The window's view once drawn: the tray panel, onboarding, or a window that names itself.
    await page.locator('[data-testid="window-view"], [data-testid="onboarding"], .norv-tray').first().waitFor();
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.platform)).toBeTruthy();
    expect(await bodyBackground()).toBe(background);
  });

  it("a rounded window clips and outlines its edge until it is maximised", async () => {
    await openKit();
    const frame = () =>
      page.evaluate(() => ({
        clip: (({ overflow, borderRadius }) => `${overflow} ${borderRadius}`)(getComputedStyle(document.body)),
        outline: getComputedStyle(document.body, "::after").content,
      }));
    await page.evaluate(() => document.documentElement.classList.add("rounded-window"));
    expect(await frame()).toEqual({ clip: "hidden 16px", outline: '""' });
    await page.evaluate(() => document.documentElement.classList.add("square-window"));
    expect(await frame()).toEqual({ clip: "hidden 0px", outline: "none" });
    await page.evaluate(() => document.documentElement.classList.remove("square-window"));
    expect((await frame()).clip).toBe("hidden 16px");
  });
});

describe("sizes and placement", () => {
  it("draws controls at the kit's heights and widths", async () => {
    await openKit();
    const buttons = page.getByTestId("buttons");
    const face = async (name: string) =>
      (await buttons.getByRole("button", { name, exact: true }).locator("> span").first().boundingBox())!;
    expect((await face("Save")).height).toBe(30);
    expect(await face("Close")).toMatchObject({ width: 30, height: 30 });
    expect((await box(".bd-chip")).height).toBe(26);
    expect((await box(".bd-badge")).height).toBe(20);
    expect(await box(".bd-switch > span:last-child")).toMatchObject({ width: 32, height: 18 });
    expect((await box(".bd-stepper > div")).width).toBe(144);
    expect((await box(".bd-dot")).width).toBe(7);
    expect(await box(".bd-avatar")).toMatchObject({ width: 26, height: 26 });
    // The disabled reason sits 8 px after its button.
    const send = await face("Send");
    const reason = (await page.getByText("Add a recipient first.").boundingBox())!;
    expect(Math.round(reason.x - (send.x + send.width))).toBe(8);
  });

  it("centres a dialog of size S at 460 px over a scrim, and slides the segment indicator under the choice", async () => {
    await openKit();
    await page.getByRole("radio", { name: "Week" }).click();
    const indicator = page.locator(".bd-seg > span[aria-hidden=true]");
    const week = (await page.getByRole("radio", { name: "Week" }).boundingBox())!;
    await expect.poll(async () => Math.abs((await indicator.boundingBox())!.x - week.x)).toBeLessThan(1);
    expect(Math.abs((await indicator.boundingBox())!.width - week.width)).toBeLessThan(1);

    await page.getByRole("button", { name: "Open dialog" }).click();
    const dialog = page.getByRole("dialog", { name: "Rename meeting" });
    await dialog.waitFor();
    await expect.poll(async () => (await dialog.boundingBox())!.width).toBe(460);
    const panel = (await dialog.boundingBox())!;
    expect(Math.round(panel.x + panel.width / 2)).toBe(550);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.id)).toMatch(
      /^bd-field-/,
    );
  });

  it("places a tooltip 6 px above its element, centred, after the pointer rests on it", async () => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await openKit();
    const close = page.getByTestId("buttons").getByRole("button", { name: "Close" });
    await close.hover();
    const bubble = page.locator("[role=tooltip][data-open]");
    await bubble.waitFor();
    const [anchor, tip] = [(await close.boundingBox())!, (await bubble.boundingBox())!];
    expect(Math.round(anchor.y - (tip.y + tip.height))).toBe(6);
    expect(Math.round(tip.x + tip.width / 2)).toBe(Math.round(anchor.x + anchor.width / 2));
    expect(await bubble.evaluate((element) => getComputedStyle(element).opacity)).toBe("1");
    // Its text equals the button's name, so the button is not described twice.
    expect(await close.getAttribute("aria-describedby")).toBeNull();
    await page.mouse.move(0, 0);
    await bubble.waitFor({ state: "hidden" });
  });

  it("puts the toast at the bottom centre, 1.5 rem above the edge", async () => {
    await openKit();
    await page.getByRole("button", { name: "Toast" }).click();
    const toastBox = (await box(".bd-toast"))!;
    // The root's font size is the body's 13 px, so 1.5 rem is 19.5 px.
    const gap = await page.evaluate(() => 1.5 * parseFloat(getComputedStyle(document.documentElement).fontSize));
    expect(gap).toBe(19.5);
    await expect.poll(async () => (await box(".bd-toast")).y + (await box(".bd-toast")).height).toBe(900 - gap);
    expect(Math.round(toastBox.x + toastBox.width / 2)).toBe(550);
  });
});

describe("motion and fonts", () => {
  it.each([
    ["reduce", "1e-05s"],
    ["no-preference", "0.2s"],
  ] as const)("with reduced motion %s a dialog's entry lasts %s", async (reducedMotion, duration) => {
    await page.emulateMedia({ reducedMotion });
    await openKit();
    await page.getByRole("button", { name: "Open dialog" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    expect(await dialog.evaluate((element) => getComputedStyle(element).animationDuration)).toBe(duration);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });

  it("loads its three faces from the bundle and nothing from elsewhere", async () => {
    await openKit();
    const faces = await page.evaluate(async () => {
      await document.fonts.ready;
      await Promise.all([
        document.fonts.load("700 24px Jost"),
        document.fonts.load("13px 'Hanken Grotesk'"),
        document.fonts.load("500 11px 'Geist Mono'"),
      ]);
      return [...document.fonts]
        .filter((face) => face.status === "loaded")
        .map((face) => `${face.family.replace(/"/g, "")} ${face.weight} ${face.display}`);
    });
    expect(faces).toEqual(expect.arrayContaining(["Jost 100 900 block", "Hanken Grotesk 100 900 block", "Geist Mono 500 block"]));
    const origin = new URL(inject("previewUrl")).origin;
    expect(requests.filter((url) => !url.startsWith(origin))).toEqual([]);
    expect(requests.filter((url) => url.endsWith(".woff2")).length).toBeGreaterThanOrEqual(3);
  });
});

describe("accessibility", () => {
  it.each(["dark", "light"] as const)("the kit has no serious or critical axe findings in %s theme", async (scheme) => {
    await page.emulateMedia({ colorScheme: scheme });
    await openKit();
    expect(await seriousFindings(page)).toEqual([]);
    await page.getByRole("button", { name: "Ask" }).click();
    await page.getByRole("alertdialog").waitFor();
    expect(await seriousFindings(page)).toEqual([]);
  });

  it("the main window has no serious or critical axe findings", async () => {
    await open("/");
    await page.getByRole("navigation", { name: "Areas" }).waitFor();
    expect(await seriousFindings(page)).toEqual([]);
    await page.getByRole("button", { name: "Meetings, 7 meetings" }).click();
    await page.getByRole("checkbox", { name: "Select “Weekly product sync”" }).waitFor();
    expect(await seriousFindings(page)).toEqual([]);
  });
});
