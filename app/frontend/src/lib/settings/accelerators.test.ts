import { describe, expect, it } from "vitest";
import {
  acceleratorFromKeyEvent,
  desktopManagedShortcut,
  effectiveAccelerator,
  handsFreeTrigger,
  hasHandsFreeModifier,
  macGlyphs,
  normalizeAccelerator,
  portalDeclined,
  sameAccelerator,
  type KeyPress,
} from "./accelerators";

describe("reading a key combination", () => {
  it.each([
    ["strg + umschalt + a", "Ctrl+Shift+A"],
    ["Num+5", "Num5"],
    ["cmd+pgup", "Super+PageUp"],
    ["shift+ctrl+alt+super+f5", "Ctrl+Alt+Shift+Super+f5"],
    ["Ctrl+Ctrl+n", "Ctrl+N"],
    ["Alt+Bild ab", "Alt+PageDown"],
    ["Ctrl+,", "Ctrl+Comma"],
    ["<Control><Alt>n", "Ctrl+Alt+N"],
    ["<Super>leertaste", "Super+Space"],
    ["Ctrl+A+B", null],
    ["Ctrl+", null],
    ["Num+X", null],
    ["+", null],
    ["Ctrl+Shift", null],
  ])("%j reads as %j", (text, expected) => {
    expect(normalizeAccelerator(text)).toBe(expected);
  });

  it.each([
    ["Ctrl+Alt+N", "⌃⌥N"],
    ["CmdOrCtrl+Enter", "⌘↩"],
    ["Shift+Super+pagedown", "⇧⌘⇟"],
    ["Alt+f12", "⌥F12"],
    ["F5", "F5"],
    ["Ctrl+A+B", "Ctrl+A+B"],
  ])("on macOS %j shows as %j", (text, expected) => {
    expect(macGlyphs(text)).toBe(expected);
  });

  it.each([
    ["Ctrl+Shift+N", "linux", true],
    ["Ctrl+Alt+N", "linux", false],
    ["Umschalt+N", "linux", true],
    ["Shift", "linux", false],
    ["Control+Super+N", "macos", true],
    ["Shift+Super+N", "macos", false],
  ])("%j on %s holds the hands-free modifier: %s", (text, platform, expected) => {
    expect(hasHandsFreeModifier(text, platform)).toBe(expected);
  });

  it.each([
    ["ctrl+alt+n", "Ctrl+Alt+N", true],
    ["Ctrl+Alt+N", "", false],
    ["Ctrl+A+B", "ctrl+a+b", true],
    ["weird", "WEIRD", false],
    ["Ctrl+Alt+N", "Ctrl+Alt+M", false],
  ])("%j and %j are the same: %s", (a, b, expected) => {
    expect(sameAccelerator(a, b)).toBe(expected);
  });
});

describe("what the desktop's portal reports", () => {
  const active = (trigger: string | null, toggleTrigger: string | null = null) => ({ status: "activePortal", trigger, toggleTrigger });

  it("takes the portal's first trigger over the setting", () => {
    expect(effectiveAccelerator(active("ctrl+alt+q, Ctrl+Alt+W"), "Ctrl+Alt+N")).toBe("Ctrl+Alt+Q");
    expect(effectiveAccelerator(active("Logo+weird+x"), "Ctrl+Alt+N")).toBe("Logo+weird+x");
    expect(effectiveAccelerator(active(null), "Ctrl+Alt+N")).toBe("");
    expect(effectiveAccelerator({ status: "pending" }, "Ctrl+Alt+N")).toBe("Ctrl+Alt+N");
    expect(handsFreeTrigger(active("Ctrl+Alt+N", "Shift+Ctrl+Alt+N"), "Ctrl+Alt+N", "linux")).toBe("Shift+Ctrl+Alt+N");
    expect(handsFreeTrigger({ status: "pending" }, "Ctrl+Alt+N", "linux")).toBe("Ctrl+Alt+Shift+N");
    expect(handsFreeTrigger({ status: "pending" }, "Alt+Super+N", "macos")).toBe("⌃⌥⌘N");
  });

  it.each([
    [active("Ctrl+Alt+N"), "ctrl+alt+n", false],
    [active("Ctrl+Alt+Q, Ctrl+Alt+N"), "Ctrl+Alt+N", false],
    [active("<Control><Alt>q; <Control><Alt>n"), "Ctrl+Alt+N", false],
    [active("Ctrl+Alt+Q or Ctrl+,"), "Ctrl+Comma", false],
    [active("Ctrl+Alt+Q"), "Ctrl+Alt+N", true],
    [active("Ctrl+Alt+Q"), "Ctrl+", true],
    [active(null), "Ctrl+Alt+N", false],
    [{ status: "rejected", trigger: "Ctrl+Alt+Q" }, "Ctrl+Alt+N", false],
  ])("%j with the setting %j is managed by the desktop: %s", (hotkey, setting, expected) => {
    expect(desktopManagedShortcut(hotkey, setting)).toBe(expected);
  });

  it("reads a declined portal dialog from its message", () => {
    expect(portalDeclined({ status: "rejected", path: "portal", message: "request cancelled by user" })).toBe(true);
    expect(portalDeclined({ status: "rejected", path: "x11", message: "cancelled" })).toBe(false);
    expect(portalDeclined({ status: "rejected", path: "portal", message: "in use" })).toBe(false);
  });
});

describe("recording a combination from a key press", () => {
  const press = (code: string, key: string, held: Partial<KeyPress> = {}, states: string[] = []): KeyPress => ({
    code,
    key,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    getModifierState: (name) => states.includes(name),
    ...held,
  });

  it.each([
    ["Ctrl+Shift+K", press("KeyK", "K", { ctrlKey: true, shiftKey: true }), false, "Ctrl+Shift+K"],
    ["Shift+K alone", press("KeyK", "K", { shiftKey: true }), false, null],
    ["K with Super held before", press("KeyK", "k"), true, "Super+K"],
    ["Ctrl+Escape", press("Escape", "Escape", { ctrlKey: true }), false, null],
    ["Ctrl alone", press("ControlLeft", "Control", { ctrlKey: true }), false, null],
    ["the Super key itself", press("MetaLeft", "Meta", { metaKey: true }), false, null],
    ["AltGr+Q typing @", press("KeyQ", "@", { ctrlKey: true, altKey: true }, ["AltGraph"]), false, null],
    ["Ctrl+Alt+Q typing @", press("KeyQ", "@", { ctrlKey: true, altKey: true }), false, null],
    ["Ctrl+Alt+Q typing q", press("KeyQ", "q", { ctrlKey: true, altKey: true }), false, "Ctrl+Alt+Q"],
    ["Ctrl+Alt+7 typing {", press("Digit7", "{", { ctrlKey: true, altKey: true }), false, null],
    ["Ctrl+Alt+Q on a Cyrillic layout", press("KeyQ", "й", { ctrlKey: true, altKey: true }), false, "Ctrl+Alt+Q"],
    ["Alt+Numpad3", press("Numpad3", "3", { altKey: true }), false, "Alt+Num3"],
    ["Ctrl+ArrowUp", press("ArrowUp", "ArrowUp", { ctrlKey: true }), false, "Ctrl+Up"],
    ["Ctrl+F11", press("F11", "F11", { ctrlKey: true }), false, "Ctrl+F11"],
    ["Ctrl+IntlBackslash", press("IntlBackslash", "<", { ctrlKey: true }), false, null],
  ])("%s gives %j", (_name, event, superHeld, expected) => {
    expect(acceleratorFromKeyEvent(event, superHeld)).toBe(expected);
  });
});
