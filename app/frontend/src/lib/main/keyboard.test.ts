import { describe, expect, it } from "vitest";
import { isMainKeyTarget, mainKeyAction, type KeyContext } from "./keyboard";

const calm: KeyContext = { layerOpen: false, typing: false, mac: false };
const press = (key: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "altGraph", boolean>> = {}) => ({
  key,
  ctrlKey: mods.ctrlKey ?? false,
  metaKey: mods.metaKey ?? false,
  altKey: mods.altKey ?? false,
  shiftKey: mods.shiftKey ?? false,
  getModifierState: (name: string) => name === "AltGraph" && mods.altGraph === true,
});
const ctrl = { ctrlKey: true };

describe("main window keys", () => {
  it.each([
    ["Ctrl+1", press("1", ctrl), calm, { kind: "show", section: "today" }],
    ["Ctrl+2", press("2", ctrl), calm, { kind: "show", section: "tasks" }],
    ["Meta+3", press("3", { metaKey: true }), calm, { kind: "show", section: "meetings" }],
    ["Ctrl+6", press("6", ctrl), calm, { kind: "show", section: "people" }],
    ["Ctrl+7", press("7", ctrl), calm, null],
    ["Ctrl+9", press("9", ctrl), calm, null],
    ["Ctrl+Shift+1", press("1", { ...ctrl, shiftKey: true }), calm, null],
    ["Ctrl+Alt+1", press("1", { ...ctrl, altKey: true }), calm, null],
    ["Ctrl+K", press("k", ctrl), calm, { kind: "palette" }],
    ["Ctrl+Shift+K", press("K", { ...ctrl, shiftKey: true }), calm, null],
    ["Ctrl+F in capitals", press("F", ctrl), calm, { kind: "search" }],
    ["Ctrl+Comma", press(",", ctrl), calm, { kind: "settings" }],
    ["Ctrl+Alt+Comma", press(",", { ...ctrl, altKey: true }), calm, null],
    ["Ctrl+Alt+S", press("s", { ...ctrl, altKey: true }), calm, { kind: "sidebar" }],
    ["Ctrl+S", press("s", ctrl), calm, null],
    ["Ctrl+Alt+Shift+S", press("S", { ...ctrl, altKey: true, shiftKey: true }), calm, null],
    ["Ctrl+Meta+S on macOS", press("s", { ...ctrl, metaKey: true }), { ...calm, mac: true }, { kind: "sidebar" }],
    ["Ctrl+Alt+S on macOS", press("s", { ...ctrl, altKey: true }), { ...calm, mac: true }, null],
    ["Ctrl+W", press("w", ctrl), calm, { kind: "close" }],
    ["Ctrl+Q", press("q", ctrl), calm, { kind: "quit" }],
    ["AltGr+Q", press("q", { ...ctrl, altKey: true, altGraph: true }), calm, null],
    ["Ctrl+Q under AltGr", press("q", { ...ctrl, altGraph: true }), calm, null],
    ["Ctrl+Q with a dialog open", press("q", ctrl), { ...calm, layerOpen: true }, null],
    ["Q alone", press("q"), calm, null],
    ["?", press("?", { shiftKey: true }), calm, { kind: "overview" }],
    ["? while typing", press("?", { shiftKey: true }), { ...calm, typing: true }, null],
    ["? with a menu open", press("?", { shiftKey: true }), { ...calm, layerOpen: true }, null],
    ["Ctrl+?", press("?", ctrl), calm, null],
  ])("%s", (_, event, context, action) => {
    expect(mainKeyAction(event, context)).toEqual(action);
  });
});

describe("fields that take typed text", () => {
  it.each([
    ["<input>", "input", true],
    ["<textarea></textarea>", "textarea", true],
    ["<select><option>a</option></select>", "option", true],
    ['<div contenteditable="true"><b>x</b></div>', "b", true],
    ['<div contenteditable="false"><b>x</b></div>', "b", false],
    ["<button>x</button>", "button", false],
  ])("%s", (html, selector, typing) => {
    document.body.innerHTML = html;
    expect(isMainKeyTarget(document.body.querySelector(selector))).toBe(typing);
  });
});
