// The main window's command palette and the page "Ask norv" in chromium,
// against the preview backend: keys, what each row sends, requests.
import { describe, expect, inject, it } from "vitest";
import { pageForEachTest, seriousFindings } from "./page";

const page = pageForEachTest({ viewport: { width: 1200, height: 900 } });

type Call = { cmd: string; args: Record<string, unknown> };
const calls = () => page.evaluate(() => (window as unknown as { __norvMock: { calls: Call[] } }).__norvMock.calls);
const callsOf = async (cmd: string) => (await calls()).filter((call) => call.cmd === cmd);

const palette = () => page.getByRole("dialog", { name: "Search or ask" });
const input = () => palette().getByRole("combobox", { name: "Search or run a command" });
const selectedTitle = () => palette().locator("[role=option][aria-selected=true] .font-medium").textContent();

async function openPalette(): Promise<void> {
  await page.goto(new URL("/", inject("previewUrl")).href);
  await page.getByRole("navigation", { name: "Areas" }).waitFor();
  await page.keyboard.press("Control+k");
  await input().waitFor();
  await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("role"))).toBe("combobox");
}

describe("command palette", () => {
  it("finds a command by the start of its title, runs it with Enter and remembers it", async () => {
    await openPalette();
    await input().fill("rec");
    await expect.poll(selectedTitle).toBe("Record meeting");
    await page.keyboard.press("Enter");
    await palette().waitFor({ state: "detached" });
    await expect.poll(() => callsOf("toggle_recording")).toEqual([{ cmd: "toggle_recording", args: {} }]);
    expect(await page.evaluate(() => localStorage.getItem("norv.paletteRecent"))).toBe('["cmd:record"]');

    // The next opening shows it under "Recent", first.
    await page.keyboard.press("Control+k");
    await input().waitFor();
    const recent = palette().locator('[data-group="recent"] [role=option]');
    await expect.poll(() => recent.first().getAttribute("data-id")).toBe("cmd:record");
  });

  it("moves with the arrows, wrapping at both ends, and closes with Escape", async () => {
    await openPalette();
    await input().fill("weekly");
    await expect.poll(selectedTitle).toBe("Weekly product sync");
    // The suite's own search answers a moment later and adds its rows at the end.
    await palette().locator('[data-group="suite:contact"]').waitFor();
    const rows = await palette().getByRole("option").count();
    expect(rows).toBeGreaterThan(1);
    await page.keyboard.press("ArrowUp");
    const last = await palette().getByRole("option").nth(rows - 1).getAttribute("data-id");
    await expect.poll(() => palette().locator("[aria-selected=true]").getAttribute("data-id")).toBe(last);
    await page.keyboard.press("ArrowDown");
    await expect.poll(selectedTitle).toBe("Weekly product sync");
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => palette().locator("[aria-selected=true]").getAttribute("data-id")).not.toBe("meeting:1");
    expect(await input().getAttribute("aria-activedescendant")).toBe(
      await palette().locator("[aria-selected=true]").getAttribute("id"),
    );
    await page.keyboard.press("Escape");
    await palette().waitFor({ state: "detached" });
  });

  it("lists all own commands and three of each other program's after “>”", async () => {
    await openPalette();
    await input().fill(">");
    const own = palette().locator('[data-group="commands"] [role=option]');
    await expect.poll(() => own.count()).toBe(8);
    const wesk = palette().locator('[data-group="suite-cmd:wesk"]');
    await expect.poll(() => wesk.getByRole("option").count()).toBe(3);
    expect(await wesk.textContent()).toContain("Commands · Wesk");
    // A command that starts its program in the background says so.
    expect(await wesk.getByRole("option").first().textContent()).toContain("Wesk starts in the background");
    expect(await palette().locator('[data-group="meetings"]').count()).toBe(0);
  });

  it("runs a suite command and shows its outcome", async () => {
    await openPalette();
    await input().fill("stop all timers");
    // norv's own rows come first; the question row among them.
    await expect.poll(selectedTitle).toBe("Ask norv: stop all timers");
    await palette().locator('[data-id="suite-cmd:cmd-2"]').hover();
    await expect.poll(selectedTitle).toBe("Stop all timers");
    expect(await palette().getByTestId("palette-footer").textContent()).toContain("run in Wesk");
    await page.keyboard.press("Enter");
    await expect
      .poll(() => callsOf("invoke_suite_action"))
      .toEqual([{ cmd: "invoke_suite_action", args: { actionId: "wesk.stopAllTimers", paramsJson: "{}" } }]);
    await page.getByText("Wesk: Stop all timers: done.").waitFor();
  });

  it("shows a suite item's preview and opens nothing for a result without a deep link", async () => {
    await openPalette();
    await input().fill("invoice 2026");
    await palette().locator('[data-id="suite:urn:sorle:invoice:2026-014"]').waitFor();
    while ((await selectedTitle()) !== "Invoice 2026-014") await page.keyboard.press("ArrowDown");
    const preview = palette().getByRole("complementary", { name: "Preview" });
    await preview.waitFor();
    expect(await preview.textContent()).toContain("Northwind");
    expect(await preview.getByRole("button", { name: "Can only be viewed in sorle" }).isDisabled()).toBe(true);
    await page.keyboard.press("Enter");
    await page.getByText("Invoice 2026-014 can be viewed in sorle.").waitFor();
    expect(await callsOf("open_external")).toEqual([]);
  });

  it("turns a sentence into a proposal, runs only after confirming, and goes back with Escape", async () => {
    await openPalette();
    await input().fill("remind me to call Sam");
    const request = palette().locator('[data-id="intent:request"]');
    await request.waitFor();
    expect(await request.textContent()).toContain("Your AI model suggests a command · local");
    await request.click();
    const confirm = palette().getByTestId("palette-confirm");
    await confirm.waitFor();
    expect(await confirm.textContent()).toContain("Add a task");
    expect(await confirm.textContent()).toContain("Nothing happens until you confirm.");
    expect(await callsOf("resolve_sentence")).toEqual([{ cmd: "resolve_sentence", args: { sentence: "remind me to call Sam" } }]);
    expect(await callsOf("run_suite_own_action")).toEqual([]);

    await page.keyboard.press("Escape");
    await confirm.waitFor({ state: "detached" });
    await expect.poll(() => palette().locator("[aria-selected=true]").getAttribute("data-id")).toBe("intent:request");

    await page.keyboard.press("Enter");
    await confirm.waitFor();
    await page.keyboard.press("Enter");
    await palette().waitFor({ state: "detached" });
    await expect.poll(() => callsOf("run_suite_own_action")).toEqual([
      { cmd: "run_suite_own_action", args: { actionId: "norv.addTask", paramsJson: '{"text":"remind me to call Sam"}' } },
    ]);
  });

  it("offers no request for two words, nor for a third word of punctuation", async () => {
    await openPalette();
    for (const text of ["call Sam", "call Sam !!"]) {
      await input().fill(text);
      await expect.poll(() => palette().getByRole("status").last().textContent()).toMatch(/results$/);
      expect(await palette().locator('[data-id="intent:request"]').count()).toBe(0);
    }
  });

  it("asks across all meetings from the palette and opens a source in its meeting", async () => {
    await openPalette();
    await input().fill("what was decided");
    const ask = palette().locator('[data-id="ask:norv"]');
    await ask.waitFor();
    expect(await ask.textContent()).toContain("Ask norv: what was decided");
    await ask.click();
    const view = page.getByTestId("ask-across");
    await view.waitFor();
    await expect.poll(() => callsOf("ask_across")).toEqual([
      { cmd: "ask_across", args: { question: "what was decided", history: [] } },
    ]);
    const sources = view.getByRole("region", { name: "Sources" });
    await sources.waitFor();
    // A follow-up sends the answered turn along.
    await view.getByRole("textbox", { name: "Ask across your meetings…" }).fill("and who does it?");
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await callsOf("ask_across")).length).toBe(2);
    const second = (await callsOf("ask_across"))[1]!.args;
    expect(second.question).toBe("and who does it?");
    expect((second.history as Array<{ question: string }>).map((turn) => turn.question)).toEqual(["what was decided"]);
    // Questions are never remembered as recent items.
    expect(await page.evaluate(() => localStorage.getItem("norv.paletteRecent"))).toBeNull();

    await sources.getByRole("button").first().click();
    await page.getByTestId("meeting-detail").waitFor();
  });

  it("opens the shortcuts overview from the palette footer", async () => {
    await openPalette();
    await palette().getByRole("button", { name: /Shortcuts/ }).click();
    await palette().waitFor({ state: "detached" });
    await page.getByRole("dialog", { name: "Keyboard shortcuts" }).waitFor();
    await page.getByRole("radio", { name: "macOS" }).click();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Keyboard shortcuts" }).waitFor({ state: "detached" });
  });

  it.each(["dark", "light"] as const)("has no serious or critical axe findings in %s theme, with a preview and a proposal", async (scheme) => {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
    await openPalette();
    expect(await seriousFindings(page)).toEqual([]);
    await input().fill("invoice 2026");
    await palette().locator('[data-id="suite:urn:sorle:invoice:2026-014"]').hover();
    await palette().getByRole("complementary", { name: "Preview" }).waitFor();
    expect(await seriousFindings(page)).toEqual([]);
    await input().fill("remind me to call Sam");
    await palette().locator('[data-id="intent:request"]').click();
    await palette().getByTestId("palette-confirm").waitFor();
    expect(await seriousFindings(page)).toEqual([]);
  });
});
