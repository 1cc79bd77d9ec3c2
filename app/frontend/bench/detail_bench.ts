// The transcript of a meeting with 20,000 segments in chromium: its first
// render, a scroll to the end, opening the editor, keystrokes in it and the
// edit diff, in the page's own clock (medians over several loads). Run by
// `scripts/frontend bench`.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build, preview } from "vite";
import { openBrowser } from "../tests/pages/browser.ts";

const root = join(import.meta.dirname, "..");
const outDir = mkdtempSync(join(tmpdir(), "norv-detail-bench-"));
const runs = Number(process.env.NORV_BENCH_RUNS ?? 5);
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
type Timings = { firstRender: number; keys: number[]; diff: number };

const frameAfter = (page: import("playwright-core").Page, action: string) =>
  page.evaluate(
    (code) =>
      new Promise<number>((resolve) => {
        const start = performance.now();
        new Function(code)();
        requestAnimationFrame(() => {
          document.body.offsetHeight;
          resolve(performance.now() - start);
        });
      }),
    action,
  );

try {
  await build({ root, logLevel: "warn", build: { outDir, emptyOutDir: true, rollupOptions: { input: join(root, "bench/detail/index.html") } } });
  const server = await preview({ root, logLevel: "warn", build: { outDir }, preview: { port: 0, open: false } });
  const url = new URL("/bench/detail/index.html", server.resolvedUrls!.local[0]!).href;
  const browser = await openBrowser();
  const renders: number[] = [];
  const scrolls: number[] = [];
  const editors: number[] = [];
  const keys: number[] = [];
  const diffs: number[] = [];
  for (let run = 0; run < runs; ++run) {
    const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
    await page.goto(url);
    await page.waitForSelector("body[data-ready]", { timeout: 120_000 });
    scrolls.push(await frameAfter(page, 'const l = document.querySelector("[data-testid=transcript-list]"); l.scrollTop = l.scrollHeight;'));
    editors.push(await frameAfter(page, '[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Edit").click();'));
    await page.locator("[data-testid=transcript-editor] p[data-para]").nth(5).click();
    await page.keyboard.press("End");
    const before = (await page.evaluate(() => (window as unknown as { timings: Timings }).timings.keys.length));
    for (const key of "quick edit") await page.keyboard.press(key === " " ? "Space" : key);
    await page.waitForFunction((n) => (window as unknown as { timings: Timings }).timings.keys.length >= n, before + 10);
    const seen = await page.evaluate(() => (window as unknown as { timings: Timings }).timings);
    renders.push(seen.firstRender);
    keys.push(median(seen.keys.slice(before)));
    diffs.push(seen.diff);
    await page.close();
  }
  await browser.close();
  await server.close();
  console.log(
    `transcript of 20,000 segments, ${runs} loads: first render ${median(renders).toFixed(1)} ms, ` +
      `scroll to the end ${median(scrolls).toFixed(1)} ms, editor opened ${median(editors).toFixed(1)} ms, ` +
      `keystroke ${median(keys).toFixed(1)} ms, edit diff ${median(diffs).toFixed(1)} ms (medians)`,
  );
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
