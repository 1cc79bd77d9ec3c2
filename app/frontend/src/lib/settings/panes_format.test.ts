import { afterEach, describe, expect, it } from "vitest";
import { translator } from "../i18n/translate.svelte";
import { audioDayPresets, choiceValues, dictationDayPresets, isStricter, percentText, sizeText } from "./panes_format";

afterEach(() => translator.setLanguage("en"));

describe("size texts", () => {
  it.each([
    [0, "0 MB"],
    [-5, "0 MB"],
    [200_000, "1 MB"],
    [400_000, "1 MB"],
    [999_999_999, "1000 MB"],
    [1_000_000_000, "1 GB"],
    [1_500_000_000, "1.5 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    translator.setLanguage("en");
    expect(sizeText(bytes)).toBe(text);
  });

  it("uses the German decimal comma", () => {
    translator.setLanguage("de");
    expect(sizeText(1_500_000_000)).toBe("1,5 GB");
  });

  it("rounds percents", () => expect(percentText(0.426)).toBe("43 %"));
});

describe("retention choices", () => {
  it.each([
    [audioDayPresets, 30, [0, 7, 30, 90, 180, 365]],
    [audioDayPresets, 14, [0, 7, 14, 30, 90, 180, 365]],
    [dictationDayPresets, 30, [7, 30, 365, 0]],
    [dictationDayPresets, 14, [0, 7, 14, 30, 365]],
  ])("presets %o with %d stored list %o", (presets, current, list) => {
    expect(choiceValues(presets, current)).toEqual(list);
  });

  it.each([
    [30, 0, true],
    [30, 90, true],
    [90, 30, false],
    [0, 30, false],
    [30, 30, false],
  ])("%d after %d is stricter: %s", (next, current, stricter) => {
    expect(isStricter(next, current)).toBe(stricter);
  });
});
