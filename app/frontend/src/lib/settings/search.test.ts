import { describe, expect, it } from "vitest";
import { foldedText } from "../i18n/fold";
import {
  filterSearchIndex,
  resolvePane,
  searchSettings,
  settingsPaneGroups,
  settingsSearchIndex,
  visiblePaneGroups,
  type SearchEntry,
} from "./search";

const paneLabels = new Map(settingsPaneGroups.flatMap((group) => group.items.map((item) => [item.id, item.label])));

function entries(platform: string, inAppUpdates = false): SearchEntry[] {
  return filterSearchIndex(settingsSearchIndex, { platform, inAppUpdates }).map((entry) => ({
    ...entry,
    paneLabel: paneLabels.get(entry.pane),
  }));
}

const found = (query: string, platform = "linux", inAppUpdates = false) =>
  searchSettings(entries(platform, inAppUpdates), query).map((entry) => `${entry.pane}/${entry.id}`);

describe("pane names", () => {
  it.each([
    ["privacy", "retention"],
    ["dictation", "notes"],
    ["quicknotes", "notes"],
    ["appearance", "general"],
    ["models", "models"],
    ["nonsense", null],
    ["", null],
    [undefined, null],
    ["toString", null],
  ])("%j resolves to %j", (name, pane) => {
    expect(resolvePane(name)).toBe(pane);
  });

  it("shows the companion pane only while the companion is on", () => {
    const ids = (on: boolean | null) => visiblePaneGroups(on).flatMap((group) => group.items.map((item) => item.id));
    expect(ids(true)).toContain("companion");
    expect(ids(false)).not.toContain("companion");
    expect(ids(null)).not.toContain("companion");
    expect(ids(false)).toHaveLength(16);
  });
});

describe("searching settings rows", () => {
  it.each([
    ["dunkel", ["general/appearance"]],
    ["Mikrofon", ["permissions/microphone", "recording/microphone-device"]],
    ["Oberfläche", ["general/ui-language"]],
    ["oberflaeche", ["general/ui-language"]],
    ["oberflache", []],
    ["check updates", []],
    ["   ", []],
  ])("%j finds %j", (query, expected) => {
    expect(found(query)).toEqual(expected);
  });

  it("finds the updater rows only with in-app updates", () => {
    expect(found("check updates", "linux", true)).toEqual(["about/check-updates", "about/auto-updates"]);
  });

  it.each([
    ["wayland", "linux", ["permissions/this-system"]],
    ["wayland", "windows", []],
    ["eventkit", "linux", []],
    ["eventkit", "macos", ["calendar/system-calendar"]],
  ])("%j on %s finds %j", (query, platform, expected) => {
    expect(found(query, platform)).toEqual(expected);
  });

  it("ranks label starts over keywords over the pane label, ties in index order", () => {
    expect(found("model")).toEqual([
      "transcription/live-model",
      "models/speech-model",
      "models/live-text-model",
      "models/builtin-model",
      "summary/ai-backend",
      "models/search-model",
    ]);
  });

  it("keeps at most the limit", () => {
    const all = entries("linux");
    expect(searchSettings(all, "sprache").length).toBe(4);
    expect(searchSettings(all, "a").length).toBe(8);
    expect(searchSettings(all, "a", 3).length).toBe(3);
    expect(searchSettings(all, "a", -1)).toEqual([]);
  });

  it("normalises umlauts, accents and white space", () => {
    expect(foldedText("  Größe\t Café  ÄRGER ")).toBe("groesse cafe aerger");
  });
});
