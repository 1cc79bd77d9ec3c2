import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import Avatar from "./Avatar.svelte";
import Badge from "./Badge.svelte";
import ButtonHarness from "./fixtures/ButtonHarness.svelte";
import NumberStepper from "./NumberStepper.svelte";
import RadioGroup from "./RadioGroup.svelte";
import SegmentedControl from "./SegmentedControl.svelte";
import ShortcutKeys from "./ShortcutKeys.svelte";
import Switch from "./Switch.svelte";
import TextField from "./TextField.svelte";
import { detectPlatform } from "./keys";
import { avatarColorIndex, initials } from "./values";
import { createRawSnippet } from "svelte";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const text = (value: string) => createRawSnippet(() => ({ render: () => `<span>${value}</span>` }));

describe("Button", () => {
  it("while loading shows a spinner for its icon, keeps its label, swallows clicks and is busy", async () => {
    const onclick = vi.fn();
    render(ButtonHarness, { text: "Export", variant: "primary", loading: true, onclick });
    const button = screen.getByRole("button", { name: "Export" });
    expect(screen.queryByTestId("own-icon")).toBeNull();
    expect(button.querySelector(".bd-spinner")).not.toBeNull();
    expect([button.getAttribute("aria-busy"), button.getAttribute("aria-disabled")]).toEqual(["true", "true"]);
    expect(button.hasAttribute("data-bd-primary")).toBe(true);
    await userEvent.click(button);
    expect(onclick).not.toHaveBeenCalled();
  });

  it("disabled with a reason shows and is described by the reason, without title or tooltip", () => {
    render(ButtonHarness, { text: "Send", disabled: true, disabledReason: "Add a recipient first.", title: "Send now", tooltip: "Send now" });
    const button = screen.getByRole("button", { name: "Send" });
    const reason = screen.getByText("Add a recipient first.");
    expect(button.getAttribute("aria-describedby")).toBe(reason.id);
    expect(button.hasAttribute("title")).toBe(false);
    expect(document.querySelector("[role=tooltip]")).toBeNull();
  });

  it("destructive shows the delete glyph whatever icon was passed", () => {
    render(ButtonHarness, { text: "Delete", variant: "destructive" });
    expect(screen.queryByTestId("own-icon")).toBeNull();
    expect(screen.getByRole("button", { name: "Delete" }).querySelector("svg path")).not.toBeNull();
  });

  it.each([
    ["Close", "Close", false],
    ["Close", "Close the sheet", true],
  ])("icon-only %j with tooltip %j is described by it: %s", async (label, tip, described) => {
    vi.useFakeTimers();
    render(ButtonHarness, { iconOnly: true, label, tooltip: tip });
    const button = screen.getByRole("button", { name: label });
    await fireEvent.pointerEnter(button);
    vi.advanceTimersByTime(500);
    const bubble = document.querySelector<HTMLElement>("[role=tooltip]")!;
    expect(bubble.textContent).toBe(tip);
    expect(bubble.hasAttribute("data-open")).toBe(true);
    expect((button.getAttribute("aria-describedby") ?? "").includes(bubble.id)).toBe(described);
    await fireEvent.pointerLeave(button);
    expect(bubble.hasAttribute("data-open")).toBe(false);
    cleanup();
    expect(document.querySelector("[role=tooltip]")).toBeNull();
  });

  it("a tooltip on a disabled button never appears", async () => {
    vi.useFakeTimers();
    render(ButtonHarness, { text: "Go", disabled: true, tooltip: "Start it" });
    await fireEvent.pointerEnter(screen.getByRole("button", { name: "Go" }));
    vi.advanceTimersByTime(2000);
    expect(document.querySelector("[role=tooltip][data-open]")).toBeNull();
  });
});

describe("NumberStepper", () => {
  function stepper(props: Record<string, unknown>) {
    const onchange = vi.fn();
    render(NumberStepper, { label: "Gain", onchange, ...props });
    return { input: screen.getByRole("spinbutton", { name: "Gain" }) as HTMLInputElement, onchange };
  }

  it.each([
    ["3,74", { step: 0.5, min: 0, max: 10, value: 1 }, "3,7", 3.7],
    [" 1 2,5 ", { step: 0.1, min: 0, max: 100, value: 1 }, "12,5", 12.5],
    ["-4", { step: 1, min: 0, max: 10, value: 1 }, "0", 0],
    [",25", { step: 0.01, min: 0, max: 1, value: 1 }, "0,25", 0.25],
    ["99", { step: 1, min: 0, max: 10, value: 2 }, "10", 10],
  ])("typing %j with %j shows %s and reports %d", async (typed, props, shown, reported) => {
    const user = userEvent.setup();
    const { input, onchange } = stepper(props);
    await user.clear(input);
    await user.type(input, `${typed}{Enter}`);
    expect(input.value).toBe(shown);
    expect(onchange).toHaveBeenCalledExactlyOnceWith(reported);
  });

  it("restores the shown value for text that is no number, on Enter and on leaving", async () => {
    const user = userEvent.setup();
    const { input, onchange } = stepper({ value: 0.5, step: 0.1 });
    expect(input.value).toBe("0,5");
    await user.clear(input);
    await user.type(input, "abc{Enter}");
    expect(input.value).toBe("0,5");
    await user.type(input, "1.2.3");
    await user.tab();
    expect(input.value).toBe("0,5");
    expect(onchange).not.toHaveBeenCalled();
  });

  it("steps with the keys from the typed text and jumps to finite bounds only", async () => {
    const user = userEvent.setup();
    const { input, onchange } = stepper({ value: 5, step: 1, max: 100 });
    await user.click(input);
    await user.keyboard("{PageUp}");
    expect(input.value).toBe("15");
    await user.clear(input);
    await user.type(input, "40{ArrowDown}");
    expect(input.value).toBe("39");
    await user.keyboard("{Home}");
    expect(input.value).toBe("39");
    await user.keyboard("{End}");
    expect(input.value).toBe("100");
    expect(onchange.mock.calls.map(([value]) => value)).toEqual([15, 39, 100]);
    expect(screen.getByRole("button", { name: "More" }).hasAttribute("disabled")).toBe(true);
  });

  it("names its value with the unit", () => {
    const { input } = stepper({ value: 0.5, step: 0.5, unit: "s" });
    expect(input.getAttribute("aria-valuetext")).toBe("0,5 s");
  });
});

describe("choice controls", () => {
  it("radio arrows skip disabled options and wrap; Home and End go to the enabled ends", async () => {
    const user = userEvent.setup();
    const onchange = vi.fn();
    render(RadioGroup, {
      label: "Engine",
      value: "b",
      onchange,
      options: [
        { value: "a", label: "Alpha", disabled: true },
        { value: "b", label: "Beta" },
        { value: "c", label: "Gamma", description: "Slow" },
        { value: "d", label: "Delta", disabled: true },
      ],
    });
    const radios = screen.getAllByRole("radio");
    expect(radios.map((radio) => radio.tabIndex)).toEqual([-1, 0, -1, -1]);
    radios[1]!.focus();
    await user.keyboard("{ArrowDown}");
    expect(document.activeElement).toBe(radios[2]);
    await user.keyboard("{ArrowDown}");
    expect(document.activeElement).toBe(radios[1]);
    await user.keyboard("{ArrowUp}");
    expect(document.activeElement).toBe(radios[2]);
    await user.keyboard("{Home}");
    expect(document.activeElement?.getAttribute("aria-checked")).toBe("true");
    expect(onchange.mock.calls.map(([value]) => value)).toEqual(["c", "b", "c", "b"]);
    expect(radios[2]!.getAttribute("aria-describedby")).toBe(screen.getByText("Slow").id);
  });

  it("segments in tab mode choose with the keys and report nothing for the same choice", async () => {
    const user = userEvent.setup();
    const onchange = vi.fn();
    render(SegmentedControl, {
      mode: "tabs",
      label: "View",
      value: 1,
      onchange,
      segments: [
        { value: 1, label: "Summary", panelId: "p1" },
        { value: 2, label: "Transcript", panelId: "p2" },
      ],
    });
    const tabs = screen.getAllByRole("tab");
    await user.click(tabs[0]!);
    expect(onchange).not.toHaveBeenCalled();
    await user.keyboard("{ArrowLeft}");
    expect(tabs[1]!.getAttribute("aria-selected")).toBe("true");
    expect(tabs[1]!.getAttribute("aria-controls")).toBe("p2");
    expect(onchange).toHaveBeenCalledExactlyOnceWith(2);
  });

  it("a switch flips on click, not when disabled, and names itself when its label is hidden", async () => {
    const user = userEvent.setup();
    const onchange = vi.fn();
    const { rerender } = render(Switch, { label: "Launch at login", description: "Starts with the desktop", onchange });
    const toggle = screen.getByRole("switch", { name: "Launch at login" });
    await user.click(toggle);
    expect([toggle.getAttribute("aria-checked"), onchange.mock.calls]).toEqual(["true", [[true]]]);
    await rerender({ disabled: true });
    await user.click(toggle);
    expect(onchange).toHaveBeenCalledOnce();
    cleanup();
    render(Switch, { label: "Mute", hideLabel: true, description: "Only for this meeting" });
    const hidden = screen.getByRole("switch", { name: "Mute" });
    expect(hidden.getAttribute("aria-label")).toBe("Mute");
    expect(document.getElementById(hidden.getAttribute("aria-describedby")!)?.textContent).toBe("Only for this meeting");
  });
});

describe("text field", () => {
  it("an error replaces the hint, marks the input invalid and describes it with the suffix", async () => {
    const { rerender } = render(TextField, { label: "Port", hint: "1024 to 65535", suffix: "TCP" });
    const input = screen.getByLabelText("Port");
    expect(input.getAttribute("aria-invalid")).toBeNull();
    await rerender({ error: "Too low" });
    expect(input.getAttribute("aria-invalid")).toBe("true");
    const ids = input.getAttribute("aria-describedby")!.split(" ");
    expect(ids.map((id) => document.getElementById(id)?.textContent?.trim())).toEqual(["⚠ Too low", "TCP"]);
    expect(screen.queryByText("1024 to 65535")).toBeNull();
  });
});

describe("small marks", () => {
  it.each([
    [1.7, "100%", "100%"],
    [Number.NaN, "0%", "0%"],
    [0.255, "25.5%", "26%"],
    [-2, "0%", "0%"],
  ])("a badge with progress %d fills %s and is announced with %s", (progress, width, spoken) => {
    render(Badge, { progress, children: text("Uploading") });
    const fill = document.querySelector<HTMLElement>(".bd-badge [aria-hidden=true]")!;
    expect(fill.style.width).toBe(width);
    expect(screen.getByText(`, ${spoken}`, { exact: false }).textContent).toBe(`, ${spoken}`);
  });

  it.each([
    ["Ada Grace Lovelace", "AG"],
    ["  ada   lovelace ", "AL"],
    ["", "?"],
    ["   ", "?"],
    ["émile", "É"],
  ])("initials of %j are %s", (name, expected) => {
    expect(initials(name)).toBe(expected);
  });

  it("avatar colours follow the 64-bit hash of the name", () => {
    // 5381·33 + 65 = 177638 → 177638 mod 6 = 2; a long name wraps past 2^64.
    expect(avatarColorIndex("A")).toBe(177638 % 6);
    let hash = 5381n;
    const long = "Maximilian Alexander von Habsburg-Lothringen";
    for (const char of long) hash = (hash * 33n + BigInt(char.codePointAt(0)!)) % 2n ** 64n;
    expect(avatarColorIndex(long)).toBe(Number(hash % 6n));
    render(Avatar, { name: "Ada Lovelace", size: 40 });
    const avatar = screen.getByText("AL");
    expect(avatar.style.fontSize).toBe("17px");
    expect(avatar.style.background).toContain(`--speaker-${avatarColorIndex("Ada Lovelace")}`);
  });

  it.each([
    [["mod", "k"], "linux", "Ctrl+K", null],
    [["mod", "k"], "mac", "⌘K", "Command+K"],
    [["Shift", "up"], "windows", "Shift+↑", "Shift+Up Arrow"],
    [["alt", "enter"], "linux", "Alt+↵", "Alt+Enter"],
    [["ctrl", "backspace"], "mac", "⌃⌫", "Control+Delete"],
    [["esc"], "mac", "Esc", null],
  ] as const)("key caps %j on %s read %s", (keys, platform, visible, spoken) => {
    render(ShortcutKeys, { keys, platform });
    const cap = screen.getByText(visible);
    expect(cap.tagName).toBe("KBD");
    expect(cap.getAttribute("aria-label")).toBe(spoken);
  });

  it.each([
    [{ userAgentData: { platform: "macOS" } }, "mac"],
    [{ platform: "Win32" }, "windows"],
    [{ platform: "", userAgent: "Mozilla/5.0 (iPad; CPU OS 17_0)" }, "mac"],
    [{ platform: "Linux x86_64" }, "linux"],
  ])("the platform of %j is %s", (nav, platform) => {
    expect(detectPlatform(nav as unknown as Navigator)).toBe(platform);
  });
});
