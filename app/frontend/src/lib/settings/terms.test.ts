import { describe, expect, it } from "vitest";
import { addTerms, suggestionCandidates, termSuggestions } from "./terms";

describe("own terms", () => {
  it.each([
    [[], "Acme; Beta GmbH, acme", ["Acme", "Beta GmbH"]],
    [["ACME"], "acme\n  Gamma   Ray  \r\nDelta", ["ACME", "Gamma Ray", "Delta"]],
    [[], "x".repeat(50) + ",  ,;", []],
    [[], "y".repeat(49), ["y".repeat(49)]],
  ])("adding to %j the text %j gives %j", (list, input, expected) => {
    expect(addTerms(list, input)).toEqual(expected);
  });

  it("suggests firms with their projects, then other people, each once and not already known", () => {
    const candidates = suggestionCandidates({
      firms: [
        { name: "Northwind", projects: [{ name: "Website  relaunch" }, { name: "QA" }] },
        { name: "Contoso", projects: [{ name: "northwind" }] },
      ],
      people: [{ name: "Me Myself", isMe: true }, { name: "Ana Ruiz" }, { name: "wesk" }],
    });
    expect(termSuggestions(["Wesk"], ["contoso"], candidates)).toEqual(["Northwind", "Website relaunch", "Ana Ruiz"]);
    expect(termSuggestions([], [], suggestionCandidates({}))).toEqual([]);
  });
});
