import { cleanup, render, screen } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { api } from "../commands";
import { handleExternalLinks } from "./external_links";
import { feedback } from "./feedback.svelte";
import Markdown from "./Markdown.svelte";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  feedback.toast = null;
});

describe("the Markdown view", () => {
  it("renders each block as its own element and shows unknown syntax as text", () => {
    render(Markdown, {
      text: "# Weekly\n## Decisions\n- Ship <b>it</b>\n7. Seventh\n> quoted\n---\n| A | B |\n|---|---|\n| 1 | 2 |\n<script>x</script>",
      color: "var(--bd-text-2)",
    });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Weekly");
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Decisions");
    expect(screen.getByText("Ship <b>it</b>")).toBeTruthy();
    expect(screen.getByText("7.")).toBeTruthy();
    expect(screen.getAllByRole("cell").map((cell) => cell.textContent)).toEqual(["1", "2"]);
    expect(screen.getByText("<script>x</script>").tagName).toBe("P");
    expect(document.querySelector("script, b")).toBeNull();
    const root = document.querySelector<HTMLElement>(".bd-markdown")!;
    expect(root.classList.contains("selectable")).toBe(true);
    expect(root.style.getPropertyValue("--body")).toBe("var(--bd-text-2)");
  });

  it.each([
    ["a click", { button: 0 }],
    ["a middle click", { button: 1 }],
  ])("sends the address of %s to the program instead of navigating", async (_what, init) => {
    const open = vi.spyOn(api, "openExternal").mockResolvedValue(undefined as never);
    render(Markdown, { text: "See [the **notes**](https://example.com/a_b?x=1&y=2)." });
    const link = screen.getByRole("link", { name: "the notes" });
    const event = new MouseEvent(init.button === 1 ? "auxclick" : "click", { bubbles: true, cancelable: true, ...init });
    link.querySelector("strong")!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(open).toHaveBeenCalledExactlyOnceWith("https://example.com/a_b?x=1&y=2");
  });
});

describe("the main window's link listener", () => {
  function anchor(href: string): HTMLAnchorElement {
    const element = document.createElement("a");
    element.href = href;
    element.dataset.external = "1";
    element.textContent = href;
    document.body.append(element);
    return element;
  }

  it("opens http and https anchors outside, shows a failure as a toast, and never follows others", async () => {
    const user = userEvent.setup();
    const open = vi.spyOn(api, "openExternal").mockRejectedValueOnce("no handler for this address");
    const stop = handleExternalLinks();
    const web = anchor("https://example.com/");
    const mail = anchor("mailto:someone@example.com");
    await user.click(web);
    await vi.waitFor(() => expect(feedback.toast?.message).toBe("no handler for this address"));
    const event = new MouseEvent("click", { bubbles: true, cancelable: true });
    mail.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(open.mock.calls).toEqual([["https://example.com/"]]);

    // Already handled elsewhere, or a right click: left alone.
    const handled = new MouseEvent("click", { bubbles: true, cancelable: true });
    web.addEventListener("click", (e) => e.preventDefault(), { once: true });
    web.dispatchEvent(handled);
    web.dispatchEvent(new MouseEvent("auxclick", { bubbles: true, cancelable: true, button: 2 }));
    expect(open).toHaveBeenCalledOnce();
    stop();
    web.remove();
    mail.remove();
  });
});
