// A selectable list of 10,000 rows in chromium: its first render and a
// filter keystroke, in the page's own clock (medians over several loads).
// Run by `scripts/frontend bench`.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build, preview } from "vite";
import { openBrowser } from "../tests/pages/browser.ts";

const root = join(import.meta.dirname, "..");
const outDir = mkdtempSync(join(tmpdir(), "norv-list-bench-"));
const runs = Number(process.env.NORV_BENCH_RUNS ?? 5);
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

try {
  await build({ root, logLevel: "warn", build: { outDir, emptyOutDir: true, rollupOptions: { input: join(root, "bench/list/index.html") } } });
  const server = await preview({ root, logLevel: "warn", build: { outDir }, preview: { port: 0, open: false } });
  const url = new URL("/bench/list/index.html", server.resolvedUrls!.local[0]!).href;
  const browser = await openBrowser();
  const renders: number[] = [];
  const firstKeys: number[] = [];
  const laterKeys: number[] = [];
  for (let run = 0; run < runs; ++run) {
    const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
    await page.goto(url);
    await page.waitForSelector("body[data-ready]");
    const search = page.getByRole("searchbox", { name: "Filter meetings" });
    await search.click();
    // "r" keeps most rows (a worst case), then "o", "a" and "d" narrow to the roadmap.
    let pressed = 0;
    for (const key of ["r", "o", "a", "d"]) {
      await page.keyboard.press(key);
      pressed += 1;
      await page.waitForFunction(
        (count) => (window as unknown as { timings: { keystrokes: number[] } }).timings.keystrokes.length >= count,
        pressed,
      );
    }
    const timings = await page.evaluate(() => (window as unknown as { timings: { firstRender: number; keystrokes: number[] } }).timings);
    renders.push(timings.firstRender);
    firstKeys.push(timings.keystrokes[0]!);
    laterKeys.push(...timings.keystrokes.slice(1));
    await page.close();
  }
  await browser.close();
  await server.close();
  console.log(
    `list of 10,000 rows, ${runs} loads: first render ${median(renders).toFixed(1)} ms, ` +
      `first filter keystroke ${median(firstKeys).toFixed(1)} ms, later keystrokes ${median(laterKeys).toFixed(1)} ms (medians)`,
  );
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
