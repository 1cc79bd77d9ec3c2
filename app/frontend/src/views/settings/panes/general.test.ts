import { describe, expect, it } from "vitest";
import { archiveWeekOptions, languageValue } from "./general";

describe("the general pane's choices", () => {
  it.each([
    ["AUTO ", "auto", null],
    ["DE", "auto", "de"],
    ["", "auto", null],
    ["same", "same", null],
    ["auto", "same", "auto"],
    [" Fr ", "same", "fr"],
  ])("the language choice %j (none: %j) saves %j", (choice, none, expected) => {
    expect(languageValue(choice, none)).toBe(expected);
  });

  it.each([
    [4, [0, 1, 2, 3, 4, 6, 8, 12]],
    [5, [0, 1, 2, 3, 4, 6, 8, 12, 5]],
    [undefined, [0, 1, 2, 3, 4, 6, 8, 12]],
  ])("a stored archive period of %j offers %j", (stored, expected) => {
    expect(archiveWeekOptions(stored)).toEqual(expected);
  });
});
