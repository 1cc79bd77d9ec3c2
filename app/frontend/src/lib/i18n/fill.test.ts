import { describe, expect, it } from "vitest";
import { fillNamed, fillPositional } from "./fill";

describe("positional placeholders", () => {
  it.each([
    ["%1$@ of audio from %2$lld meetings is deleted now.", ["1.8 GB", 3], "1.8 GB of audio from 3 meetings is deleted now."],
    ["%2$lld Meetings, %1$@", ["1,8 GB", 3], "3 Meetings, 1,8 GB"],
    ["%d%% match", [87], "87% match"],
    ["%lld %% · runs in the background", [5], "5 % · runs in the background"],
    ["%@ · %lld", ["Zoom", 2], "Zoom · 2"],
    // Only placeholders without a position advance the order.
    ["%2$@ %@ %@", ["a", "b"], "b a b"],
    ["%@ and %@", ["one"], "one and "],
    ["%@|%d|%f|%i|%s|%ld", [null, 1, 2.5, 3, "s", 4], "|1|2.5|3|s|4"],
    // A "%%" right before a letter is a percent sign, not a placeholder.
    ["100%%d", [7], "100%d"],
    ["%@", [0], "0"],
    ["%@", [false], "false"],
  ])("%j with %j gives %j", (template, values, expected) => {
    expect(fillPositional(template, values)).toBe(expected);
  });

  it("without values only a doubled percent sign changes", () => {
    expect(fillPositional("%@ at %lld%%", [])).toBe("%@ at %lld%");
  });
});

describe("named placeholders", () => {
  it.each([
    ["Version {version}", { version: "1.2" }, "Version 1.2"],
    ["{done} of {total}", { done: 2, total: 5 }, "2 of 5"],
    ["{count} left, {missing} too", { count: 1 }, "1 left, {missing} too"],
    ["{not a name} {x-y}", { x: 1 }, "{not a name} {x-y}"],
    ["{value}", { value: null }, ""],
    ["{toString}", {}, "{toString}"],
  ])("%j with %j gives %j", (template, parameters, expected) => {
    expect(fillNamed(template, parameters)).toBe(expected);
  });

  it("without parameters the text stays as it is", () => {
    expect(fillNamed("Version {version}")).toBe("Version {version}");
  });
});
