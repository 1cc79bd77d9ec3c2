import { expect, it } from "vitest";
import { ProgressEstimate } from "./progress";

it("estimates the time left from the first progress seen, once enough has passed", () => {
  const estimate = new ProgressEstimate();
  expect(estimate.text(null, 0.5, 0)).toBeNull();
  expect(estimate.text(7, null, 0)).toBeNull();
  expect(estimate.text(7, 0.2, 0)).toBe("20 %");
  // Too soon for an estimate.
  expect(estimate.text(7, 0.3, 9_000)).toBe("30 %");
  // A quarter of the rest in 20 s: 60 s more.
  expect(estimate.text(7, 0.4, 20_000)).toBe("40 % · about 1 min left");
  expect(estimate.text(7, 0.8, 30_000)).toBe("80 % · less than a minute left");
  expect(estimate.text(7, 0.999, 31_000)).toBe("99 % · less than a minute left");
});

it("starts a new baseline for another meeting or a progress that went back", () => {
  const estimate = new ProgressEstimate();
  estimate.text(7, 0.5, 0);
  expect(estimate.text(8, 0.6, 60_000)).toBe("60 %");
  expect(estimate.text(8, 0.1, 70_000)).toBe("10 %");
  expect(estimate.text(8, 0.55, 170_000)).toBe("55 % · about 2 min left");
  expect(estimate.text(8, 0.05, 175_000)).toBe("5 %");
});
