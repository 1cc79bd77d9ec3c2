// The page every page test works on: one browser per file, a fresh page per
// test that fails the test on an uncaught or console error, and the axe check.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, expect } from "vitest";
import { openBrowser } from "./browser";

export interface PageSetup {
  viewport?: { width: number; height: number };
  locale?: string;
  // Default time-out of each wait on the page, in milliseconds.
  timeout?: number;
  // A failed response (status 400 or above) fails the test too; the
  // browser's own favicon request is the one miss allowed.
  failedResponses?: boolean;
}

// One browser for the file and a fresh page for each test. The returned
// page stands for the current test's page; an uncaught error or a console
// error on it fails that test.
export function pageForEachTest(setup: PageSetup = {}): Page {
  let browser: Browser | undefined;
  let current: Page | undefined;
  let problems: string[] = [];

  beforeAll(async () => {
    browser = await openBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    const options = { ...(setup.viewport && { viewport: setup.viewport }), ...(setup.locale && { locale: setup.locale }) };
    const page = await browser!.newPage(options);
    if (setup.timeout !== undefined) page.setDefaultTimeout(setup.timeout);
    problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    page.on("console", (line) => {
      if (line.type() === "error" && !line.text().startsWith("Failed to load resource")) problems.push(line.text());
    });
    if (setup.failedResponses) {
      page.on("response", (response) => {
        if (response.status() >= 400 && !response.url().endsWith("/favicon.ico")) {
          problems.push(`${response.status()} ${response.url()}`);
        }
      });
    }
    current = page;
  });
  afterEach(async () => {
    await current?.close();
    current = undefined;
    expect(problems).toEqual([]);
  });

  return new Proxy({} as Page, {
    get(_, key) {
      if (!current) throw new Error("the page exists only inside a test");
      const value: unknown = Reflect.get(current, key, current);
      return typeof value === "function" ? value.bind(current) : value;
    },
  });
}

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

export interface AxeScope {
  // Selectors left out of the run.
  exclude?: string[];
  // Rule ids switched off for the run.
  skipRules?: string[];
}

// The serious and critical axe findings on the page as "rule: targets".
export async function seriousFindings(page: Page, scope: AxeScope = {}): Promise<string[]> {
  await page.evaluate(axeSource);
  return page.evaluate(async ({ exclude, skipRules }) => {
    type Run = (context: object, options: object) => Promise<{ violations: { id: string; impact: string; nodes: { target: string[] }[] }[] }>;
    const axe = (window as unknown as { axe: { run: Run } }).axe;
    const context = exclude.length > 0 ? { exclude: exclude.map((selector) => [selector]) } : document;
    const rules = Object.fromEntries(skipRules.map((rule) => [rule, { enabled: false }]));
    const { violations } = await axe.run(context, { rules });
    return violations
      .filter((violation) => violation.impact === "serious" || violation.impact === "critical")
      .map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(" ")).join(", ")}`);
  }, { exclude: scope.exclude ?? [], skipRules: scope.skipRules ?? [] });
}
