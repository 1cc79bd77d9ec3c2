import { describe, expect, it } from "vitest";
import { buildGroups, enterLabel, requestRow, withRequestRow, type FoundItems } from "./groups";
import { foldedText } from "../i18n/fold";
import { isRequestText, itemScore, parseQuery, queryTokens, tokenScore } from "./match";
import type { PaletteItem, PaletteProvider } from "./types";

const item = (id: string, title: string, extra: Partial<PaletteItem> = {}): PaletteItem => ({ id, title, glyph: "·", run: () => {}, ...extra });

describe("matching", () => {
  it.each([
    ["Müller", "mueller"],
    ["Straße", "strasse"],
    ["  Café   crème ", "cafe creme"],
    ["ÖL", "oel"],
  ])("folds %j to %j", (text, folded) => expect(foldedText(text)).toBe(folded));

  it.each([
    ["record meeting", "rec", 3],
    ["take a note", "ote", 1],
    ["take a note", "ot", 0],
    ["invoice 2026-014", "014", 3],
    ["total 1.200,00", ".2", 1],
    ["meetings", "meeting", 3],
    // A plural or inflected query word also finds its stem at a word start.
    ["record meeting", "meetings", 2],
    ["task list", "tasken", 2],
    ["mytask", "tasks", 0],
    ["abc", "abcs", 2],
    ["ab", "abs", 0],
  ])("scores %j against %j as %d", (text, token, score) => expect(tokenScore(text, token)).toBe(score));

  it("adds the title-start and whole-title bonuses and drops an item missing one token", () => {
    const record = item("a", "Record meeting", { keywords: ["Recording"], meta: "Starts now" });
    expect(itemScore(record, queryTokens("rec"))).toBe(3 * 3 + 2);
    expect(itemScore(record, queryTokens("record meeting"))).toBe(9 + 9 + 2 + 4);
    expect(itemScore(record, queryTokens("meeting now"))).toBe(9 + 3);
    expect(itemScore(record, queryTokens("record zebra"))).toBe(0);
    expect(itemScore(record, [])).toBe(0);
  });

  it.each([
    [">  rec ", { commandsOnly: true, text: "rec" }],
    ["  > ", { commandsOnly: true, text: "" }],
    [" a>b ", { commandsOnly: false, text: "a>b" }],
  ])("parses %j", (query, parsed) => expect(parseQuery(query)).toEqual(parsed));

  it.each([
    ["call Sam tomorrow", true],
    ["call Sam", false],
    ["call Sam !!", false],
    ["add 3 tasks", true],
  ])("takes %j as a request: %s", (text, expected) => expect(isRequestText(text)).toBe(expected));
});

function provider(id: string, items: PaletteItem[], extra: Partial<PaletteProvider> = {}): PaletteProvider {
  return { id, label: id, kind: "content", load: () => items, ...extra };
}

function groupsFor(query: string, providers: PaletteProvider[], recent: string[] = [], found = new Map<string, FoundItems>()) {
  const loaded = new Map(providers.map((p) => [p.id, p.load() as PaletteItem[]]));
  return buildGroups({ query, providers, loaded, found, recent, app: "norv" }).map(
    (group) => `${group.id}${group.app ? "@" + group.app : ""}: ${group.items.map((i) => i.id).join(" ")}`,
  );
}

describe("grouping", () => {
  const commands = provider("commands", Array.from({ length: 8 }, (_, n) => item(`cmd:${n}`, `Command ${n}`)), { kind: "command", limit: 6 });
  const wesk = provider("suite-cmd:wesk", Array.from({ length: 5 }, (_, n) => item(`w:${n}`, `Timer ${n}`)), { kind: "command", app: "wesk" });
  const meetings = provider("meetings", [item("meeting:1", "Weekly sync"), item("meeting:2", "Timer review")]);
  const contacts = provider("suite:contact", [item("c:1", "Sam Timer")], { app: "quav" });

  it("shows recent own items and own commands for an empty query, never foreign ones", () => {
    expect(groupsFor("", [meetings, commands, wesk, contacts], ["c:1", "meeting:2", "cmd:1"])).toEqual([
      "recent: meeting:2 cmd:1",
      "commands: cmd:0 cmd:2 cmd:3 cmd:4 cmd:5 cmd:6",
    ]);
  });

  it("keeps at most six recent items, in the recent order", () => {
    const many = provider("meetings", Array.from({ length: 8 }, (_, n) => item(`m:${n}`, `M ${n}`)));
    const recent = ["m:7", "m:6", "m:5", "m:4", "m:3", "m:2", "m:1", "m:0"];
    expect(groupsFor("", [many], recent)).toEqual(["recent: m:7 m:6 m:5 m:4 m:3 m:2"]);
  });

  it("lists every own command and three of each other program after “>”", () => {
    expect(groupsFor(">", [meetings, commands, wesk])).toEqual([
      "commands: " + Array.from({ length: 8 }, (_, n) => `cmd:${n}`).join(" "),
      "suite-cmd:wesk@wesk: w:0 w:1 w:2",
    ]);
    expect(groupsFor("> timer", [meetings, commands, wesk])).toEqual(["suite-cmd:wesk@wesk: w:0 w:1 w:2"]);
  });

  it("orders own groups before foreign ones, then by best score, and adds the first hit's actions", () => {
    const withActions = provider("tasks", [
      item("task:1", "Timer", { actions: [item("task:1:done", "Mark done"), item("task:1:open", "Open")] }),
    ]);
    expect(groupsFor("timer", [meetings, wesk, contacts, withActions])).toEqual([
      "tasks: task:1",
      "actions:task:1: task:1:done task:1:open",
      "meetings: meeting:2",
      "suite-cmd:wesk@wesk: w:0 w:1 w:2",
      "suite:contact@quav: c:1",
    ]);
  });

  it("shows an id only once, in the first group that takes it", () => {
    const again = provider("again", [item("meeting:2", "Timer review"), item("x", "Timer x")]);
    expect(groupsFor("timer review", [meetings, again])).toEqual(["meetings: meeting:2"]);
  });

  it("appends what a source found for exactly this text, in its loaded form", () => {
    const remote = provider("suite:invoice", [item("i:1", "Invoice 14")], { app: "sorle" });
    const found = new Map([["suite:invoice", { text: "northwind", items: [item("i:2", "Invoice 15"), item("i:1", "stale")] }]]);
    expect(groupsFor("northwind", [remote], [], found)).toEqual(["suite:invoice@sorle: i:2 i:1"]);
    // Found for another text: kept for ranking only.
    expect(groupsFor("invoice 15", [remote], [], found)).toEqual(["suite:invoice@sorle: i:2"]);
  });

  it("uses a source's own search and a boost", () => {
    const ask = provider("ask", [], { search: (text) => [item("ask:norv", `Ask norv: ${text}`)] });
    const boosted = provider("people", [item("person:1", "Sam Weekly")], { boost: 20 });
    expect(groupsFor("weekly", [meetings, ask, boosted])).toEqual(["people: person:1", "meetings: meeting:1", "ask: ask:norv"]);
  });

  it("puts the request row after results, or first with the fallback when nothing matched", () => {
    const row = requestRow({ state: "needsModel" }, () => {});
    expect(row.disabled).toBe(true);
    expect(row.meta).toBe("Needs an AI model · Settings › AI");
    const results = [{ id: "meetings", label: "Meetings", items: [item("m", "M")], kind: "content" as const }];
    expect(withRequestRow(results, row, []).map((group) => group.id)).toEqual(["meetings", "intent"]);
    expect(withRequestRow([], row, [item("new", "New")]).map((group) => group.id)).toEqual(["intent", "fallback"]);
    expect(withRequestRow([], row, []).map((group) => group.id)).toEqual(["intent"]);
  });

  it.each([
    [{ state: "ready" } as const, "Your AI model suggests a command · local", false],
    [{ state: "cloud", host: "api.example.com" } as const, "The sentence goes to api.example.com", false],
    [
      { state: "needsConsent", host: "api.example.com", settings: "Settings › Summary" } as const,
      "The sentence would go to api.example.com · your consent is missing in Settings › Summary",
      true,
    ],
    [{ state: "needsModel", reason: "Ollama is not running" } as const, "Ollama is not running · Settings › AI", true],
  ])("describes availability %j", (availability, text, disabled) => {
    const row = requestRow(availability, () => {});
    expect([row.meta, row.disabled]).toEqual([text, disabled]);
  });

  it.each([
    [item("intent:request", "Understand"), undefined, "get a proposal"],
    [item("c", "Sam", { enterLabel: "knock" }), { app: "quav", kind: "content" }, "knock"],
    [item("w", "Timer"), { app: "wesk", kind: "command" }, "run in Wesk"],
    [item("i", "Invoice"), { app: "sorle", kind: "content" }, "open in sorle"],
    [item("m", "Meeting"), { kind: "content" }, "open"],
  ])("labels Enter for %j", (row, group, label) => {
    const shown = group ? { id: "g", label: "G", items: [], ...group } : undefined;
    expect(enterLabel(row, shown as never)).toBe(label);
  });
});
