// The small windows in chromium against the preview backend: what each shows
// from the snapshot, the commands its controls send, its size requests, the
// recorder's drops and drags, and the screenshot editor's exported PNG,
// decoded here byte by byte.
import type { Locator } from "playwright-core";
import { describe, expect, inject, it } from "vitest";
import { pageForEachTest, seriousFindings } from "./page";
import { decodePng } from "./png";

const page = pageForEachTest({ viewport: { width: 1000, height: 700 } });

type Call = { cmd: string; args: Record<string, unknown> };
interface Mock {
  calls: Call[];
  recording(patch: object): void;
  dictation(patch: object): void;
  setting(patch: object): void;
  level(value: number): void;
  live(committed: string, volatile: string): void;
}

const open = async (label: string) => {
  await page.goto(new URL(`/?window=${label}`, inject("previewUrl")).href);
  // The first snapshot is drawn once the size request for it goes out.
  await expect.poll(() => commands("resize_overlay").then((found) => found.length > 0 || label === "screenshot-editor")).toBe(true);
};
const calls = () => page.evaluate(() => (window as unknown as { __norvMock: Mock }).__norvMock.calls.map((call) => ({ ...call })));
const commands = async (name: string) => (await calls()).filter((call) => call.cmd === name).map((call) => call.args);
const sentBesidesSizes = async () => (await calls()).filter((call) => !["get_snapshot", "resize_overlay"].includes(call.cmd));
const clearCalls = () => page.evaluate(() => void (window as unknown as { __norvMock: Mock }).__norvMock.calls.splice(0));
const mock = <A extends unknown[]>(run: (hooks: Mock, ...args: A) => void, ...args: A) =>
  page.evaluate(({ source, args }) => new Function("hooks", "args", `(${source})(hooks, ...args)`)((window as unknown as { __norvMock: Mock }).__norvMock, args), {
    source: run.toString(),
    args,
  });
const lastSize = async (label: string) => (await commands("resize_overlay")).filter((args) => args.label === label).at(-1);
const boxOf = async (locator: Locator) => {
  const box = await locator.boundingBox();
  if (!box) throw new Error("not shown");
  return box;
};

describe("the recorder overlay", () => {
  const bubble = () => page.getByRole("region", { name: "Recording" });

  it("draws the recording from the snapshot and asks for exactly its size", async () => {
    await open("recorder");
    await mock((hooks, startedAt) => hooks.recording({ state: "recording", startedAt }), new Date(Date.now() - 65_000).toISOString());
    await expect.poll(() => page.getByRole("timer").textContent()).toMatch(/^\s*01:0[5-6]\s*$/);
    await mock((hooks) => hooks.recording({ capturedContextCount: 2, healthWarning: "The microphone is silent." }));
    await page.getByRole("alert").filter({ hasText: "⚠ The microphone is silent." }).waitFor();
    const box = await boxOf(bubble());
    await expect.poll(() => lastSize("recorder")).toEqual({ label: "recorder", width: Math.ceil(box.width), height: Math.ceil(box.height) });
    expect(Math.ceil(box.width)).toBe(232);
  });

  it("sends its controls' commands, and the recap toggle comes back from norv", async () => {
    await open("recorder");
    await clearCalls();
    await page.getByRole("button", { name: "Expand recap" }).click();
    await page.getByRole("button", { name: "Collapse recap" }).waitFor();
    await page.getByText("LIVE", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Stop recording" }).click();
    await page.getByRole("button", { name: "Add meeting context" }).click();
    await page.getByRole("button", { name: "Capture screenshot" }).click();
    await expect.poll(() => sentBesidesSizes()).toEqual([
      { cmd: "toggle_recap", args: {} },
      { cmd: "stop_recording", args: {} },
      { cmd: "add_meeting_context_from_clipboard", args: {} },
      { cmd: "capture_screenshot", args: {} },
    ]);
  });

  it("moves the window by its content, and the release after the drag presses nothing", async () => {
    await open("recorder");
    await clearCalls();
    const timer = await boxOf(page.getByRole("timer"));
    const stop = await boxOf(page.getByRole("button", { name: "Stop recording" }));
    await page.mouse.move(timer.x + 5, timer.y + 5);
    await page.mouse.down();
    await page.mouse.move(timer.x + 15, timer.y + 5, { steps: 3 });
    await page.mouse.move(stop.x + stop.width / 2, stop.y + stop.height / 2, { steps: 3 });
    await page.mouse.up();
    // A plain click afterwards works again.
    await page.getByTestId("recorder-top").click({ position: { x: 2, y: 2 } });
    await expect.poll(() => sentBesidesSizes()).toEqual([{ cmd: "toggle_recap", args: {} }]);
  });

  it("adds each dropped web link, the plain text without a list, and keeps the layer over nested elements", async () => {
    await open("recorder");
    await clearCalls();
    const drag = (type: string, target: string, data: Record<string, string>) =>
      page.evaluate(
        ({ type, target, data }) => {
          const transfer = new DataTransfer();
          for (const [format, value] of Object.entries(data)) transfer.setData(format, value);
          document.querySelector(target)!.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
        },
        { type, target, data },
      );
    const bubbleSelector = "section[aria-label='Recording']";
    const child = "[data-testid='level-wave']";
    const list = { "text/uri-list": "https://a.example/x\r\n# comment\r\nfile:///home/u/doc.pdf\r\n\r\nhttps://b.example/y" };
    await drag("dragenter", bubbleSelector, list);
    await drag("dragenter", child, list);
    await drag("dragleave", child, list);
    await page.getByText("Add to meeting", { exact: true }).waitFor();
    expect(await bubble().getAttribute("data-drop-targeted")).toBe("true");
    // The last leave ends it; a second leave does not count below none.
    await drag("dragleave", bubbleSelector, list);
    await drag("dragleave", bubbleSelector, list);
    expect(await bubble().getAttribute("data-drop-targeted")).toBe("false");
    await drag("dragenter", bubbleSelector, list);
    expect(await bubble().getAttribute("data-drop-targeted")).toBe("true");
    await drag("drop", bubbleSelector, list);
    await page.getByText("Add to meeting", { exact: true }).waitFor({ state: "detached" });
    await drag("drop", bubbleSelector, { "text/plain": "Budget is 40k" });
    await drag("drop", bubbleSelector, { "text/plain": "  \n " });
    await expect.poll(() => commands("add_meeting_context_text")).toEqual([
      { text: "https://a.example/x" },
      { text: "https://b.example/y" },
      { text: "Budget is 40k" },
    ]);
    // A drag that carries none of the three kinds is no drop target.
    await drag("dragenter", bubbleSelector, { "text/html": "<b>x</b>" });
    expect(await bubble().getAttribute("data-drop-targeted")).toBe("false");
  });
});

describe("the recorder overlay under reduced motion", () => {
  it.each(["reduce", "no-preference"] as const)("with %s, the added line and the count badge enter at full opacity only when reduced", async (motion) => {
    await page.emulateMedia({ reducedMotion: motion });
    await open("recorder");
    // Read in the frame the snapshot is drawn in, before any animation could end.
    const opacities = await page.evaluate(
      () =>
        new Promise<number[]>((resolve) => {
          const observer = new MutationObserver(() => {
            const line = document.querySelector("[aria-label^='Added to meeting']");
            const badge = document.querySelector("[data-testid='context-count']");
            if (!line || !badge) return;
            observer.disconnect();
            requestAnimationFrame(() => resolve([line, badge].map((node) => Number(getComputedStyle(node).opacity))));
          });
          observer.observe(document.body, { childList: true, subtree: true });
          (window as unknown as { __norvMock: Mock }).__norvMock.recording({ lastCapturedContextTitle: "notes.txt", capturedContextCount: 1 });
        }),
    );
    if (motion === "reduce") expect(opacities).toEqual([1, 1]);
    else expect(Math.min(...opacities)).toBeLessThan(1);
  });
});

describe("the detection prompt", () => {
  it("names the application and sends the three answers", async () => {
    await open("detection");
    await page.getByText("Zoom is running. Start recording?").waitFor();
    expect((await lastSize("detection"))?.width).toBe(320);
    await clearCalls();
    await page.getByRole("button", { name: "Start recording" }).click();
    await page.getByRole("button", { name: "Ignore" }).click();
    await page.getByRole("button", { name: "Never for Zoom" }).click();
    await expect.poll(() => sentBesidesSizes()).toEqual([
      { cmd: "accept_detection_prompt", args: {} },
      { cmd: "ignore_detection_prompt", args: {} },
      { cmd: "never_for_detected_app", args: {} },
    ]);
  });
});

describe("the dictation overlay", () => {
  it("grows from the pill to the card, follows the level meter and the live text, and stops", async () => {
    await open("dictation");
    await mock((hooks, startedAt) => hooks.dictation({ active: true, phase: "recording", locked: false, startedAt }), new Date().toISOString());
    const root = page.locator("[data-phase='recording']");
    await root.and(page.getByRole("status")).waitFor();
    const pill = await lastSize("dictation");
    await mock((hooks) => hooks.dictation({ locked: true }));
    await page.getByRole("button", { name: "Stop dictation" }).waitFor();
    await expect.poll(async () => (await lastSize("dictation"))?.width).toBe(340);
    expect(pill!.width).toBeLessThan(340);
    const fill = page.getByTestId("level-fill");
    const width = () => fill.evaluate((node) => (node as HTMLElement).style.width);
    expect(await width()).toBe("4%");
    await mock((hooks) => hooks.level(0.62));
    await expect.poll(width).toBe("62%");
    await mock((hooks) => hooks.live("Bitte die Folien", "prü"));
    await expect.poll(() => page.getByTestId("dictation-text").textContent()).toBe("Bitte die Folien prü");
    await clearCalls();
    await page.getByRole("button", { name: "Stop dictation" }).click();
    await expect.poll(() => sentBesidesSizes()).toEqual([{ cmd: "stop_dictation", args: {} }]);
    await mock((hooks) => hooks.dictation({ phase: "failed", message: null }));
    await expect.poll(() => page.getByTestId("dictation-text").textContent()).toBe("Dictation failed — the audio was saved.");
  });
});

describe("the tray panel", () => {
  it("starts a recording and hides, and asks for its own size", async () => {
    await open("tray");
    await page.getByRole("navigation", { name: "Actions" }).waitFor();
    await clearCalls();
    await page.getByRole("button", { name: "Record meeting" }).click();
    await expect.poll(async () => (await calls()).map((call) => call.cmd).filter((cmd) => cmd !== "resize_overlay")).toEqual([
      "toggle_recording", "get_snapshot", "hide_tray_panel",
    ]);
    await page.getByRole("button", { name: /^Stop recording/ }).waitFor();
    const size = await lastSize("tray");
    expect(size?.width).toBe(300);
    const frame = await boxOf(page.locator(".norv-tray"));
    expect(size?.height).toBe(Math.ceil(frame.height));
  });
});

describe("the screenshot editor window", () => {
  const canvas = () => page.getByTestId("markup-canvas");

  it("burns a rectangle into the image at its natural size and sends it as PNG", async () => {
    await open("screenshot-editor");
    await canvas().waitFor();
    expect((await commands("screenshot_edit_image")).length).toBe(1);
    const box = await boxOf(canvas());
    await page.getByRole("radio", { name: "Rectangle" }).click();
    // From bottom right to top left: a quarter to three quarters of the image.
    await page.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.75);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5, { steps: 4 });
    await page.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.25, { steps: 4 });
    await page.mouse.up();
    await page.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => commands("finish_screenshot_edit")).toHaveLength(1);
    const [{ pngBase64 }] = (await commands("finish_screenshot_edit")) as [{ pngBase64: string }];
    expect(pngBase64.startsWith("data:")).toBe(false);
    const png = decodePng(Buffer.from(pngBase64, "base64"));
    expect([png.width, png.height]).toEqual([960, 540]);
    // The mark colour on the outline's edges, the picture untouched inside
    // and outside it (the demo's background is #f4f1ea).
    const near = (actual: number[], expected: number[]) => actual.every((value, index) => Math.abs(value - expected[index]!) <= 3);
    for (const [x, y] of [[480, 135], [480, 405], [240, 270], [720, 270]] as const) {
      expect(near(png.pixel(x, y), [0xff, 0x4d, 0x2e, 255]), `edge pixel ${x},${y}: ${png.pixel(x, y)}`).toBe(true);
    }
    for (const [x, y] of [[650, 300], [900, 500], [30, 520], [900, 30]] as const) {
      expect(near(png.pixel(x, y), [0xf4, 0xf1, 0xea, 255]), `pixel ${x},${y}: ${png.pixel(x, y)}`).toBe(true);
    }
    // 3 pixels of line (0.006 × 540 is less), so 5 pixels off the edge is clean.
    expect(near(png.pixel(480, 141), [0xf4, 0xf1, 0xea, 255])).toBe(true);
  });

  it("saves without marks as null, keeps marks under Ctrl+Z in a label, includes a label being typed, and Escape discards a label before it cancels", async () => {
    await open("screenshot-editor");
    await canvas().waitFor();
    await page.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => commands("finish_screenshot_edit")).toEqual([{ pngBase64: null }]);
    const box = await boxOf(canvas());
    const undo = page.getByRole("button", { name: "Undo" });
    expect(await undo.isDisabled()).toBe(true);
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.8);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.9, box.y + box.height * 0.8, { steps: 5 });
    await page.mouse.up();
    expect(await undo.isDisabled()).toBe(false);
    await page.getByRole("radio", { name: "Text" }).click();
    await page.getByText("Click image to add text").waitFor();
    const label = page.getByRole("textbox", { name: "Text" });
    await canvas().click({ position: { x: box.width * 0.1, y: box.height * 0.1 } });
    await label.pressSequentially("   ");
    await page.keyboard.press("Escape");
    await label.waitFor({ state: "detached" });
    expect(await commands("cancel_screenshot_edit")).toEqual([]);
    // A label of spaces is dropped when the tool changes: the stroke stays the only mark.
    await canvas().click({ position: { x: box.width * 0.1, y: box.height * 0.1 } });
    await label.pressSequentially("  ");
    await page.getByRole("radio", { name: "Pen" }).click();
    await label.waitFor({ state: "detached" });
    await undo.click();
    expect(await undo.isDisabled()).toBe(true);
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.8);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.9, box.y + box.height * 0.8, { steps: 5 });
    await page.mouse.up();
    await page.getByRole("radio", { name: "Text" }).click();
    await canvas().click({ position: { x: box.width * 0.1, y: box.height * 0.1 } });
    await label.pressSequentially("Ship");
    await page.keyboard.press("Control+z");
    expect(await undo.isDisabled()).toBe(false);
    await label.fill("Ship it");
    await page.keyboard.press("Control+s");
    await expect.poll(async () => (await commands("finish_screenshot_edit")).length).toBe(2);
    const second = (await commands("finish_screenshot_edit"))[1] as { pngBase64: string };
    const png = decodePng(Buffer.from(second.pngBase64, "base64"));
    // The label's dark plate at its anchor (96, 54), the stroke at 80 % height.
    expect(png.pixel(92, 60)[0]).toBeLessThan(120);
    expect(png.pixel(700, 432)).toEqual([0xff, 0x4d, 0x2e, 255]);
    await page.keyboard.press("Escape");
    await expect.poll(() => commands("cancel_screenshot_edit")).toEqual([{}]);
  });
});

describe("accessibility", () => {
  it.each(["recorder", "detection", "quicknote", "dictation", "tray", "screenshot-editor"])(
    "the %s window has no serious or critical axe findings",
    async (label) => {
      await open(label);
      if (label === "screenshot-editor") await page.getByTestId("markup-canvas").waitFor();
      else await page.locator("section, .norv-tray").first().waitFor();
      // The capture cards are named by what they do ("Start Note hands-free"),
      // which holds their visible label but not their key caps: the rule wants
      // every visible word in the name.
      const skipRules = label === "tray" ? ["label-content-name-mismatch"] : [];
      expect(await seriousFindings(page, { skipRules })).toEqual([]);
    },
  );
});
