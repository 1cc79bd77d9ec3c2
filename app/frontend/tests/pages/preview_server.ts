// Builds the production bundle and serves it with `vite preview` on
// loopback for the page tests.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build, preview, type PreviewServer } from "vite";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    previewUrl: string;
  }
}

let server: PreviewServer | undefined;
let scratch: string | undefined;

export async function setup(project: TestProject): Promise<void> {
  let outDir = process.env.NORV_FRONTEND_OUT;
  if (!outDir) outDir = scratch = mkdtempSync(join(tmpdir(), "norv-pages-"));
  const root = join(import.meta.dirname, "../..");
  await build({ root, logLevel: "warn", build: { outDir, emptyOutDir: true } });
  // The UI kit's and the settings panes' own pages, beside the bundle (never part of it).
  await build({
    root,
    logLevel: "warn",
    build: { outDir, emptyOutDir: false, rollupOptions: { input: [join(root, "tests/pages/kit/index.html"), join(root, "tests/pages/kit/chrome.html"), join(root, "tests/pages/panes/index.html")] } },
  });
  server = await preview({ root, logLevel: "warn", build: { outDir }, preview: { port: 0, open: false } });
  const url = server.resolvedUrls?.local[0];
  if (!url) throw new Error("vite preview did not say where it listens");
  project.provide("previewUrl", url);
}

export async function teardown(): Promise<void> {
  await server?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
}
