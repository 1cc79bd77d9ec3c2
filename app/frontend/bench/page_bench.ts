// The production bundle's Brotli size and the main window's first paint in
// chromium through the preview backend. Run by `scripts/frontend bench`.
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { build, preview } from "vite";
import { openBrowser } from "../tests/pages/browser.ts";

const root = join(import.meta.dirname, "..");
const outDir = mkdtempSync(join(tmpdir(), "norv-page-bench-"));
const runs = Number(process.env.NORV_BENCH_RUNS ?? 10);

function filesBelow(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesBelow(path) : [path];
  });
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

try {
  await build({ root, logLevel: "warn", build: { outDir, emptyOutDir: true } });
  let plain = 0;
  let compressed = 0;
  for (const file of filesBelow(outDir)) {
    const bytes = readFileSync(file);
    const size = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    plain += bytes.length;
    compressed += size;
    console.log(`${relative(outDir, file).padEnd(36)} ${String(bytes.length).padStart(9)} ${String(size).padStart(9)}`);
  }
  console.log(`bundle: ${plain} bytes, ${compressed} bytes with Brotli (quality 11)`);

  const server = await preview({ root, logLevel: "warn", build: { outDir }, preview: { port: 0, open: false } });
  const url = server.resolvedUrls!.local[0]!;
  const browser = await openBrowser();
  const paints: number[] = [];
  const drawn: number[] = [];
  for (let run = 0; run < runs; ++run) {
    const page = await browser.newPage();
    // When the main window first shows the snapshot, in the page's own clock.
    await page.addInitScript(() => {
      new MutationObserver((_, observer) => {
        if (document.querySelector("[data-testid=main-window]")) {
          (window as unknown as { drawnAt: number }).drawnAt = performance.now();
          observer.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(url);
    await page.waitForFunction(() => (window as unknown as { drawnAt?: number }).drawnAt !== undefined);
    const [paint, list] = await page.evaluate(() => [
      performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? NaN,
      (window as unknown as { drawnAt: number }).drawnAt,
    ]);
    paints.push(paint);
    drawn.push(list);
    await page.close();
  }
  await browser.close();
  await server.close();
  console.log(
    `main window, ${runs} loads: first contentful paint ${median(paints).toFixed(1)} ms, ` +
      `snapshot drawn ${median(drawn).toFixed(1)} ms (medians, from navigation start)`,
  );
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
