import { svelte } from "@sveltejs/vite-plugin-svelte";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";
import { previewMedia } from "./preview_media.ts";

// The CMake build writes the bundle into its own tree (NORV_FRONTEND_OUT);
// a plain `npm run build` writes dist/ beside this file.
const outDir = process.env.NORV_FRONTEND_OUT ?? "dist";

// The shell's production policy (app/web's csp.h); the page tests serve
// the bundle under it so that an inline script or an eval fails there first.
export const pagePolicy =
  "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' " +
  "asset: http://asset.localhost https://asset.localhost data: blob:; font-src 'self' data:; " +
  "media-src 'self' asset: http://asset.localhost https://asset.localhost blob: data:; " +
  "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost " +
  "https://asset.localhost; object-src 'none'; frame-src 'none'; base-uri 'none'; " +
  "form-action 'none'";

export default defineConfig({
  plugins: [tailwindcss(), svelte(), previewMedia()],
  clearScreen: false,
  cacheDir: process.env.NORV_FRONTEND_CACHE ?? "node_modules/.vite",
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
    hmr: { port: 1421 },
    // The German table lives with norv's own texts.
    fs: { allow: [".", "../../modules/norv-app/src/state/german_texts.json"] },
  },
  preview: { host: "127.0.0.1", headers: { "Content-Security-Policy": pagePolicy } },
  build: {
    outDir,
    emptyOutDir: true,
    // WebKitGTK loads module preloads natively; the polyfill would only add bytes.
    modulePreload: { polyfill: false },
    // The policy allows no inlined fonts or images as data: scripts.
    assetsInlineLimit: 0,
    target: "es2022",
  },
  test: {
    projects: [
      {
        extends: true,
        resolve: { conditions: ["browser"] },
        test: { name: "unit", environment: "happy-dom", include: ["src/**/*.test.ts"], setupFiles: ["src/unit_setup.ts"] },
      },
      {
        test: {
          name: "pages",
          environment: "node",
          include: ["tests/pages/**/*.test.ts"],
          globalSetup: ["tests/pages/preview_server.ts"],
          testTimeout: 30_000,
          hookTimeout: 60_000,
          // A page under a loaded machine takes more than a second to answer.
          expect: { poll: { timeout: 10_000 } },
        },
      },
    ],
  },
});
