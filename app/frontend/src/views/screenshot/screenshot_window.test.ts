import { cleanup, render, screen, waitFor } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setToastSink } from "../../lib/commands";
import { flush, installFakeShell, type FakeShell } from "../../lib/test_shell";
import ScreenshotWindow from "./ScreenshotWindow.svelte";

let shell: FakeShell;
let toasts: string[];

beforeEach(() => {
  shell = installFakeShell();
  toasts = [];
  setToastSink((text) => toasts.push(text));
});
afterEach(() => {
  cleanup();
  shell.remove();
  setToastSink((text) => console.warn(text));
  vi.restoreAllMocks();
});

const commands = () => shell.calls.map((call) => [call.command, call.args]);

describe("the screenshot editor window", () => {
  it.each([
    ["no image", null],
    ["an empty answer", ""],
  ])("closes through cancel_screenshot_edit for %s", async (_name, answer) => {
    render(ScreenshotWindow);
    shell.open("screenshot_edit_image")[0]!.resolve(answer);
    await waitFor(() => expect(commands()).toEqual([["screenshot_edit_image", {}], ["cancel_screenshot_edit", {}]]));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("closes the same way when the image cannot be fetched", async () => {
    render(ScreenshotWindow);
    shell.open("screenshot_edit_image")[0]!.reject("Screenshot not found");
    await waitFor(() => expect(commands()).toEqual([["screenshot_edit_image", {}], ["cancel_screenshot_edit", {}]]));
  });

  it("reports a failed save as a toast with its prefix and stays open for another try", async () => {
    const user = userEvent.setup();
    render(ScreenshotWindow);
    shell.open("screenshot_edit_image")[0]!.resolve("iVBORw0KGgo=");
    await screen.findByRole("dialog", { name: "Screenshot" });
    await user.keyboard("{Control>}s{/Control}");
    const [first] = shell.open("finish_screenshot_edit");
    expect(first!.args).toEqual({ pngBase64: null });
    first!.reject("The meeting is gone.");
    await flush();
    expect(toasts).toEqual(["⚠ Screenshot: The meeting is gone."]);
    expect(screen.getByRole("dialog", { name: "Screenshot" })).toBeTruthy();
    await user.keyboard("{Escape}");
    expect(shell.open("cancel_screenshot_edit")).toHaveLength(1);
  });
});

describe("the screenshot editor as a dialog", () => {
  it("covers the page from the end of the body, and closes without saving when nothing was marked", async () => {
    const { default: ScreenshotEditor } = await import("./ScreenshotEditor.svelte");
    const user = userEvent.setup();
    const onSave = vi.fn(() => Promise.resolve(true));
    const { container } = render(ScreenshotEditor, { src: "data:image/png;base64,iVBORw0KGgo=", open: true, onSave });
    const dialog = await screen.findByRole("dialog", { name: "Screenshot" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(container.contains(dialog)).toBe(false);
    expect(document.body.lastElementChild!.contains(dialog)).toBe(true);
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(onSave).not.toHaveBeenCalled();
  });
});
