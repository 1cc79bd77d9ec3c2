import { describe, expect, it } from "vitest";
import { mergeTerms, suggestTerms } from "./own_terms";

describe("own terms", () => {
  it.each([
    ["a replaced misspelt word is offered", ["We use Vesk for time."], ["We use Wesk, for time."], [], ["Wesk"]],
    ["an inserted word without a removed one gives nothing", ["We use it daily."], ["We use it very daily."], [], []],
    ["a word already among the terms is not offered", ["Send it to sorley"], ["Send it to Sorle"], ["sorle"], []],
    ["a change of punctuation only gives nothing", ["Done."], ["Done!"], [], []],
    ["two replacements in one paragraph", ["call quaf and check vesk now"], ["call quav and check Wesk now"], [], ["quav", "Wesk"]],
    ["a replacement of more than three words is skipped", ["old"], ["one two three four"], [], []],
    ["numbers alone are skipped", ["at ten"], ["at 10"], [], []],
    ["paragraph counts that differ compare the whole text", ["a b", "c Vesk"], ["a b c Wesk"], [], ["Wesk"]],
  ])("%s", (_, before, after, vocabulary, expected) => {
    expect(suggestTerms(before, after, vocabulary)).toEqual(expected);
  });

  it("offers at most three", () => {
    expect(suggestTerms(["aa x bb x cc x dd"], ["AA1 x BB1 x CC1 x DD1"], [])).toEqual(["AA1", "BB1", "CC1"]);
  });

  it("merging splits at commas, skips known and over-long pieces", () => {
    expect(mergeTerms(["Wesk"], ["wesk", "Brund  AI; Sorle", "x".repeat(50)])).toEqual(["Wesk", "Brund AI", "Sorle"]);
  });
});
