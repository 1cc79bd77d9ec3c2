import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { translator } from "../../../lib/i18n/translate.svelte";
import WhatsNewLoader from "./WhatsNewLoader.svelte";

const notes = [
  "## 0.3.0",
  "![Hero](hero.png)",
  "- [highlight] **One** {#one}",
  "  ![One](one.png)",
  "- [highlight] **Two** {#two}",
  "- [highlight] **Three** {#three}",
  "- [highlight] **Four** {#four}",
  "- **Five** {#five}",
  "- **Six** {#six}",
  "- **Seven** {#seven}",
  "- [fix] **Crash** — on start {#crash}",
  "## 0.2.0",
  "- [highlight] **Older** {#older}",
  "- [fix] **Hidden fix** {#hidden}",
].join("\n");

let fetched: string[];

beforeEach(() => {
  localStorage.clear();
  translator.setLanguage("en");
  fetched = [];
  globalThis.URL.createObjectURL ??= () => "blob:x";
  globalThis.URL.revokeObjectURL ??= () => {};
});
afterEach(() => cleanup());

function shown(auto: boolean, version = "0.3.0") {
  let show: (() => void) | undefined;
  render(WhatsNewLoader, {
    props: {
      app: "norv",
      appId: "norv",
      version,
      changelog: notes,
      auto,
      fetchMedia: async (release: string, file: string) => {
        fetched.push(`${release}/${file}`);
        return new Uint8Array([1, 2, 3]);
      },
      fromOtherEdition: async () => false,
      get show() {
        return show;
      },
      set show(value) {
        show = value;
      },
    },
  });
  return () => show!();
}

describe("what's new", () => {
  it("shows one release with its highlights, a few other items, the fixes and the archive", async () => {
    const user = userEvent.setup();
    const show = shown(false);
    show();
    const dialog = await screen.findByRole("dialog", { name: "New in norv" });
    expect(within(dialog).getByText("Version 0.3.0")).toBeTruthy();
    expect(within(dialog).getAllByRole("heading", { level: 3 }).map((h) => h.textContent)).toEqual(["Highlights", "Also new"]);
    expect(within(dialog).queryByText("Seven")).toBeNull();
    await user.click(within(dialog).getByRole("button", { name: "and 1 more" }));
    expect(within(dialog).getByText("Seven")).toBeTruthy();
    expect(within(dialog).getByText("Four")).toBeTruthy();
    expect(within(dialog).getByText("Bugs fixed: 1")).toBeTruthy();
    // The hero and the highlights' media only, each once.
    await waitFor(() => expect(fetched.sort()).toEqual(["0.3.0/hero.png", "0.3.0/one.png"]));
    await user.click(within(dialog).getByRole("button", { name: "All versions" }));
    await user.click(within(screen.getByRole("dialog", { name: "All versions" })).getByRole("button", { name: "Version 0.2.0" }));
    expect(within(screen.getByRole("dialog", { name: "New in norv" })).getByText("Older")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Continue" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(localStorage.getItem("brund.whatsNew.norv.lastSeen")).toBe("0.3.0");
  });

  it("at a start after an update shows everything since the version seen last", async () => {
    localStorage.setItem("brund.whatsNew.norv.lastSeen", "0.1.0");
    shown(true);
    const dialog = await screen.findByRole("dialog", { name: "New since your last update" });
    expect(within(dialog).getByText("From 0.2.0 to 0.3.0")).toBeTruthy();
    expect(within(dialog).getByText("Older")).toBeTruthy();
  });

  it("a first start shows nothing and remembers the version", async () => {
    shown(true);
    await waitFor(() => expect(localStorage.getItem("brund.whatsNew.norv.lastSeen")).toBe("0.3.0"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("enlarges a video and comes back to the overview, by the button and by Escape", async () => {
    const user = userEvent.setup();
    cleanup();
    let show: (() => void) | undefined;
    render(WhatsNewLoader, {
      props: {
        app: "norv",
        appId: "norv",
        version: "0.5.0",
        changelog: "## 0.5.0\n![Tour](tour.mp4)\n- [highlight] **Tour** {#tour}",
        fetchMedia: async () => new Uint8Array([0]),
        get show() {
          return show;
        },
        set show(value) {
          show = value;
        },
      },
    });
    show!();
    const enlarge = await screen.findByRole("button", { name: "Enlarge video" });
    await user.click(enlarge);
    expect(screen.getByRole("button", { name: "Full screen" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Back to overview" }));
    const again = await screen.findByRole("button", { name: "Enlarge video" });
    expect(document.activeElement).toBe(again);
    await user.click(again);
    await user.keyboard("{Escape}");
    await screen.findByRole("button", { name: "Enlarge video" });
    expect(screen.getByRole("dialog", { name: "New in norv" })).toBeTruthy();
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});
