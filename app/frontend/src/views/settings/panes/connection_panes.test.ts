import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { previewEventBus } from "../../../lib/preview/backend";
import { countdown, listedPairings, type CompanionStatus } from "../../../lib/settings/panes_companion";
import CompanionPane from "./CompanionPane.svelte";
import McpPane from "./McpPane.svelte";
import { calls, fakeSave, imitate, settingsOf, startPreview, stopPreview } from "./test_support";

beforeEach(startPreview);
afterEach(() => {
  cleanup();
  stopPreview();
  vi.useRealTimers();
});

const seconds = () => Math.floor(Date.now() / 1000);
const statusWith = (pairings: CompanionStatus["pairings"], change: Partial<CompanionStatus> = {}): CompanionStatus => ({
  enabled: true,
  listening: true,
  port: 47110,
  error: null,
  pairings,
  receivedThisSession: 0,
  ...change,
});

describe("the companion pane", () => {
  it("counts a QR code down once a second, shows it expired at 0:00, and polls only while it shows", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    imitate("companion_status", () => statusWith([]));
    imitate("companion_start_pairing", () => ({ id: "p1", qrSvg: "<svg/>", expiresAt: seconds() + 2 }));
    render(CompanionPane, { props: { settings: settingsOf(), save: fakeSave().save } });
    await user.click(await screen.findByRole("button", { name: "Pair a phone …" }));
    const qr = await screen.findByRole("img", { name: "QR code for pairing with norv" });
    expect(qr.getAttribute("src")).toBe("data:image/svg+xml;charset=utf-8,%3Csvg%2F%3E");
    expect(screen.getByText(/^Valid for 0:0[12]$/)).toBeTruthy();
    await vi.advanceTimersByTimeAsync(3000);
    await screen.findByText("For security it is only valid for 10 minutes.");
    expect(screen.queryByRole("img")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Close" }));
    const polled = calls("companion_status").length;
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls("companion_status").length).toBe(polled);
  });

  it("switches to the paired view with the claim code once the phone pairs", async () => {
    const user = userEvent.setup();
    let paired = false;
    imitate("companion_status", () =>
      statusWith(
        paired ? [{ id: "p1", state: "active", deviceName: "Pixel", createdAt: seconds(), claimCode: "4711", lastSeenAt: seconds() }] : [],
      ),
    );
    imitate("companion_start_pairing", () => ({ id: "p1", qrSvg: "<svg/>", expiresAt: seconds() + 600 }));
    render(CompanionPane, { props: { settings: settingsOf(), save: fakeSave().save } });
    await user.click(await screen.findByRole("button", { name: "Pair a phone …" }));
    await screen.findByText("Scan in Brund Remote", { selector: "strong" });
    paired = true;
    previewEventBus.emit("norv://companion", {});
    await screen.findByText("Paired with Pixel");
    expect(screen.getByText("4711")).toBeTruthy();
    expect(screen.getByText(/^Last connected .* · Code 4711$/)).toBeTruthy();
  });

  it("unpairs after the inline confirmation and keeps a failure inside it", async () => {
    const user = userEvent.setup();
    const phone = { id: "p9", state: "active", deviceName: "Pixel", createdAt: 1_700_000_000, claimedAt: 1_700_000_100 };
    imitate("companion_status", () => statusWith([phone]));
    imitate("companion_revoke", () => {
      throw "The pairings file is locked.";
    });
    render(CompanionPane, { props: { settings: settingsOf(), save: fakeSave().save } });
    const row = (await screen.findByText("Pixel")).closest("[data-settings-row]") as HTMLElement;
    expect(row.dataset.settingsRow).toBe("companion-p9");
    await user.click(within(row).getByRole("button", { name: "Unpair" }));
    const question = screen.getByRole("alertdialog", { name: "Unpair this phone?" });
    expect(question.textContent).toContain("Pixel is unpaired from all brund apps");
    await user.click(within(question).getByRole("button", { name: "Unpair" }));
    await within(question).findByText("⚠ The pairings file is locked.");
    imitate("companion_revoke", () => statusWith([]));
    await user.click(within(question).getByRole("button", { name: "Unpair" }));
    await screen.findByText("No phone paired yet");
    expect(calls("companion_revoke").at(-1)).toEqual({ id: "p9" });
  });

  it("takes the focus into the inline confirmation; Escape closes it and Ctrl+Enter confirms", async () => {
    const user = userEvent.setup();
    imitate("companion_status", () => statusWith([{ id: "w1", state: "waiting", createdAt: 1 }]));
    imitate("companion_revoke", () => statusWith([]));
    render(CompanionPane, { props: { settings: settingsOf(), save: fakeSave().save } });
    await user.click(await screen.findByRole("button", { name: "Discard" }));
    const question = screen.getByRole("alertdialog", { name: "Discard this QR code?" });
    expect(document.activeElement).toBe(question);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(calls("companion_revoke")).toEqual([]);
    await user.click(screen.getByRole("button", { name: "Discard" }));
    await user.keyboard("{Control>}{Enter}{/Control}");
    await waitFor(() => expect(calls("companion_revoke")).toEqual([{ id: "w1" }]));
    await screen.findByText("No phone paired yet");
  });

  it("warns when phones cannot reach the computer", async () => {
    imitate("companion_status", () =>
      statusWith([{ id: "a", state: "active", createdAt: 1 }], { listening: false, error: "Address in use" }),
    );
    render(CompanionPane, { props: { settings: settingsOf(), save: fakeSave().save } });
    await screen.findByText("Phones cannot reach this computer right now");
  });

  it("orders active pairings first, then the most recently seen", () => {
    const status = statusWith([
      { id: "old", state: "expired", createdAt: 50 },
      { id: "seen", state: "active", createdAt: 10, lastSeenAt: 300 },
      { id: "fresh", state: "active", createdAt: 200 },
      { id: "offer", state: "waiting", createdAt: 400 },
    ]);
    expect(listedPairings(status, { id: "offer", qrSvg: "", expiresAt: 0 }).map((p) => p.id)).toEqual(["seen", "fresh", "old"]);
    expect(countdown(545)).toBe("9:05");
  });
});

describe("the MCP pane", () => {
  it("adds and removes the server per client and marks clients that are not installed", async () => {
    const user = userEvent.setup();
    const clients = [
      { client: "claude", displayName: "Claude Desktop", installed: false, available: false, configPath: "/c/claude.json" },
      { client: "cursor", displayName: "Cursor", installed: true, available: true, configPath: "/c/cursor.json" },
    ];
    imitate("mcp_status", () => structuredClone(clients));
    imitate("install_mcp", (args) => {
      if (args.client === "claude") throw "No permission to write /c/claude.json";
    });
    render(McpPane, { props: { settings: settingsOf(), save: fakeSave().save } });
    const claude = (await screen.findByText("Claude Desktop (not installed)")).closest("[data-settings-row]") as HTMLElement;
    expect(claude.dataset.settingsRow).toBe("mcp-claude");
    await user.click(within(claude).getByRole("button", { name: "Add" }));
    await within(claude).findByText("⚠ Couldn't add the server: No permission to write /c/claude.json");
    const cursor = screen.getByText("Cursor").closest("[data-settings-row]") as HTMLElement;
    expect(within(cursor).getByText("set up")).toBeTruthy();
    await user.click(within(cursor).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(calls("uninstall_mcp")).toEqual([{ client: "cursor" }]));
    expect(calls("install_mcp")).toEqual([{ client: "claude" }]);
  });

  it("saves the content switch and shows a failed save", async () => {
    const user = userEvent.setup();
    const fake = fakeSave();
    fake.state.fail = true;
    render(McpPane, { props: { settings: settingsOf({ shareContentWithAi: false }), save: fake.save } });
    await user.click(screen.getByRole("switch", { name: "Share content with AI assistants" }));
    await screen.findByText("Not saved");
    expect(fake.patches).toEqual([{ shareContentWithAi: true }]);
  });
});
