// The meetings list over 10,000 meetings in chromium: its first render, a
// chip change, a search keystroke and a scroll to the end, in the page's
// own clock (medians over several loads). Run by `scripts/frontend bench`.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build, preview } from "vite";
import { openBrowser } from "../tests/pages/browser.ts";

const root = join(import.meta.dirname, "..");
const outDir = mkdtempSync(join(tmpdir(), "norv-meetings-bench-"));
const runs = Number(process.env.NORV_BENCH_RUNS ?? 5);
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
type Timings = { firstRender: number; actions: number[] };
const timings = (page: import("playwright-core").Page) => page.evaluate(() => (window as unknown as { timings: Timings }).timings);

try {
  await build({ root, logLevel: "warn", build: { outDir, emptyOutDir: true, rollupOptions: { input: join(root, "bench/meetings/index.html") } } });
  const server = await preview({ root, logLevel: "warn", build: { outDir }, preview: { port: 0, open: false } });
  const url = new URL("/bench/meetings/index.html", server.resolvedUrls!.local[0]!).href;
  const browser = await openBrowser();
  const renders: number[] = [];
  const chips: number[] = [];
  const keys: number[] = [];
  const scrolls: number[] = [];
  for (let run = 0; run < runs; ++run) {
    const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
    await page.goto(url);
    await page.waitForSelector("body[data-ready]");
    const actionsDone = (count: number) =>
      page.waitForFunction((wanted) => (window as unknown as { timings: Timings }).timings.actions.length >= wanted, count);
    // Pressed from inside the page: the rows still drawn over the next frames keep it busy.
    await page.evaluate(() =>
      [...document.querySelectorAll<HTMLButtonElement>(".bd-chip")].find((chip) => chip.textContent?.includes("Without project"))!.click(),
    );
    await actionsDone(1);
    await page.evaluate(() => document.querySelector<HTMLInputElement>("input[type=search]")!.focus());
    await page.keyboard.press("r");
    await actionsDone(2);
    const scroll = await page.evaluate(
      () =>
        new Promise<number>((resolve) => {
          const start = performance.now();
          window.scrollTo(0, document.body.scrollHeight);
          document.scrollingElement?.scrollTo(0, document.scrollingElement.scrollHeight);
          requestAnimationFrame(() => resolve(performance.now() - start));
        }),
    );
    const seen = await timings(page);
    renders.push(seen.firstRender);
    chips.push(seen.actions[0]!);
    keys.push(seen.actions[1]!);
    scrolls.push(scroll);
    await page.close();
  }
  await browser.close();
  await server.close();
  console.log(
    `meetings list of 10,000 meetings, ${runs} loads: first render ${median(renders).toFixed(1)} ms, ` +
      `chip change ${median(chips).toFixed(1)} ms, search keystroke ${median(keys).toFixed(1)} ms, ` +
      `scroll to the end ${median(scrolls).toFixed(1)} ms (medians)`,
  );
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
