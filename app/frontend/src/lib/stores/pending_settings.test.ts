import { describe, expect, it } from "vitest";
import { actionFromAddress, parseSheetRequest } from "./pending_settings.svelte";

describe("sheet requests", () => {
  it.each([
    ["settings", { kind: "settings", section: null, action: null }],
    ["settings:updates", { kind: "settings", section: "updates", action: null }],
    ["settings:updates:checkForUpdates", { kind: "settings", section: "updates", action: "checkForUpdates" }],
    ["settings:updates:deleteEverything", { kind: "settings", section: "updates", action: null }],
    ["settings::checkForUpdates", { kind: "settings", section: null, action: "checkForUpdates" }],
    ["templates:x:checkForUpdates", { kind: "templates", section: null, action: null }],
  ])("%j reads as %j", (text, expected) => {
    expect(parseSheetRequest(text)).toEqual(expected);
  });

  it.each([
    ["?settings=updates&action=checkForUpdates", "checkForUpdates"],
    ["?action=other", null],
    ["", null],
  ])("the address %j asks for %j", (search, expected) => {
    expect(actionFromAddress(search)).toBe(expected);
  });
});
