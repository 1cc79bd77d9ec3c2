import { describe, expect, inject, it } from "vitest";
import { pageForEachTest } from "./page";

// A policy violation (inline script, eval), an uncaught error or a failed
// response fails the test.
const page = pageForEachTest({ failedResponses: true });

const open = (query: string) => page.goto(new URL(query, inject("previewUrl")).href);
const calls = () => page.evaluate(() => (window as unknown as { __norvMock: { calls: unknown[] } }).__norvMock.calls);
const marks = () =>
  page.evaluate(() => {
    const root = document.documentElement;
    return { window: root.dataset.window, platform: root.dataset.platform ?? null, classes: [...root.classList].sort() };
  });

describe("boot through the preview backend", () => {
  it("shows loading until the backend answers after its delay, then draws the snapshot", async () => {
    const start = new Date("2026-03-02T10:00:00");
    await page.clock.install({ time: start });
    await page.clock.pauseAt(new Date(start.getTime() + 1000));
    await open("/?platform=windows");
    // The toast region is a status region of its own.
    const status = page.getByRole("status").and(page.locator(":not(.bd-toasts)"));
    await expect.poll(() => status.textContent()).toContain("Loading…");
    expect(await marks()).toEqual({ window: "main", platform: null, classes: [] });
    await page.clock.runFor(10);
    await page.getByRole("button", { name: "Meetings, 7 meetings" }).click();
    await page.getByRole("checkbox", { name: "Select “Weekly product sync”" }).waitFor();
    expect(await page.getByRole("checkbox", { name: /^Select “/ }).count()).toBe(7);
    expect(await page.getByText("7 meetings", { exact: true }).count()).toBe(1);
    expect((await marks()).platform).toBe("windows");
    // The views ask on their own, in no order among them.
    const asked = await calls();
    expect(asked.slice(0, 2)).toEqual([
      { cmd: "get_snapshot", args: {} },
      { cmd: "storage_usage", args: {} },
    ]);
    const rest = [
      // The Today page asks whether the built-in summary model is there,
      // what comes up next, whether a microphone is there, and the tasks.
      { cmd: "get_local_ai_models", args: {} },
      { cmd: "upcoming_events", args: { limit: 2 } },
      { cmd: "calendar_connected", args: {} },
      { cmd: "list_audio_inputs", args: {} },
      { cmd: "all_action_items", args: {} },
      // A first start asks whether the other edition was in use, for what's new.
      { cmd: "whats_new_from_other_edition", args: {} },
    ];
    expect(asked.slice(2)).toEqual(expect.arrayContaining(rest));
    expect(asked).toHaveLength(2 + rest.length);
  });

  it.each([
    ["", "main", []],
    ["?window=foo", "foo", []],
    ["?window=taskpanel", "taskpanel", ["transparent"]],
    ["?window=onboarding", "onboarding", []],
    ["?window=tray", "tray", ["transparent"]],
  ])("the label of %j is %s with classes %j", async (query, label, classes) => {
    await open("/" + query);
    const drawn =
      label === "foo" || label === "main"
        ? page.getByRole("navigation", { name: "Areas" })
        : label === "onboarding"
          ? page.getByTestId("onboarding")
          : label === "tray"
            ? page.getByRole("navigation", { name: "Actions" })
            : label === "taskpanel"
              ? page.getByRole("region", { name: "norv tasks" })
              : page.getByText(label, { exact: true });
    await drawn.first().waitFor();
    expect(await marks()).toEqual({ window: label, platform: "linux", classes });
  });

  it("the settings window forwards to the main window's sheet and starts no store", async () => {
    await open("/?window=settings&section=privacy");
    await expect.poll(calls).toEqual([{ cmd: "open_settings_window", args: { section: "privacy" } }]);
    expect((await marks()).window).toBe("settings");
    expect((await page.locator("#app").textContent())?.trim()).toBe("");
  });

  it("a settings window without a section sends no section key", async () => {
    await open("/?window=settings");
    await expect.poll(calls).toEqual([{ cmd: "open_settings_window", args: {} }]);
  });

  it("a new snapshot from a console hook redraws the page and applies theme and language", async () => {
    await open("/");
    await page.getByRole("button", { name: "Meetings, 7 meetings" }).click();
    await page.getByText("7 meetings", { exact: true }).waitFor();
    await page.evaluate(() =>
      (window as unknown as { __norvMock: { setting(p: object): void } }).__norvMock.setting({
        appearance: "dark",
        uiLanguage: "de",
      }),
    );
    await page.getByText("7 Meetings", { exact: true }).waitFor();
    expect(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dataset.theme])).toEqual([
      "de",
      "dark",
    ]);
  });

  it("loads the page program alone, and the clipboard module only when it first copies", async () => {
    const scripts = () =>
      page.evaluate(() =>
        performance
          .getEntriesByType("resource")
          .map((entry) => new URL(entry.name).pathname)
          .filter((path) => path.endsWith(".js")),
      );
    await open("/");
    await page.evaluate(() =>
      (window as unknown as { __norvMock: { setting(p: object): void } }).__norvMock.setting({ keepDictationHistory: true }),
    );
    const copy = page.getByRole("button", { name: "Copy", exact: true }).first();
    await copy.waitFor();
    const [entry, ...others] = await scripts();
    expect(others).toEqual([]);
    expect(entry).toMatch(/^\/assets\/index-[\w-]+\.js$/);
    await copy.click();
    await expect.poll(async () => (await scripts()).length).toBe(2);
    expect((await scripts())[1]).toMatch(/^\/assets\/[\w-]+\.js$/);
  });

  it("opens the web view's own menu only on text fields and selectable text", async () => {
    await open("/");
    await page.getByRole("navigation", { name: "Areas" }).waitFor();
    const suppressed = await page.evaluate(() => {
      const field = document.createElement("input");
      const area = document.createElement("textarea");
      const editable = document.createElement("div");
      editable.setAttribute("contenteditable", "true");
      const inner = document.createElement("span");
      editable.append(inner);
      const selectable = document.createElement("p");
      selectable.className = "selectable";
      const plain = document.createElement("p");
      document.body.append(field, area, editable, selectable, plain);
      return [field, area, inner, selectable, plain, document.body].map((target) => {
        const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        target.dispatchEvent(event);
        return event.defaultPrevented;
      });
    });
    expect(suppressed).toEqual([false, false, false, false, true, true]);
  });
});
