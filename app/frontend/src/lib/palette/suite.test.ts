import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../commands";
import { translator } from "../i18n/translate.svelte";
import { navigationStore, resetNavigation } from "../main/navigation.svelte";
import { feedback } from "../ui/feedback.svelte";
import { amountText, availabilityOf, contactItem, outcomeText, proposalOf, resultItem, suiteDate, usableDeepLink } from "./suite";

beforeEach(() => translator.setLanguage("en"));
afterEach(() => vi.restoreAllMocks());

const toasts = () => [feedback.toast?.message];

describe("suite texts", () => {
  it.each([
    [{ outcome: "done", app: "wesk", line: "Timer started." }, "Wesk: Timer started."],
    [{ outcome: "done", app: "sorle", line: null }, "sorle: Done."],
    [{ outcome: "failed", app: "quav", line: null }, "Quav: The command failed."],
    [{ outcome: "invalidParams", app: "wesk", line: "No project" }, "Wesk: No project"],
    [{ outcome: "queued", app: "wesk", line: null }, "Wesk didn't answer in time. The command expires after 2 minutes."],
    [
      { outcome: "timerRunning", app: "wesk", line: "Relaunch" },
      "Wesk: A timer is already running (Relaunch). Choose in Wesk whether to switch or start in parallel.",
    ],
    [{ outcome: "notInstalled", app: "sorle", line: null }, "sorle is not installed."],
    [{ outcome: "unknownAction", app: "core", line: null }, "brund doesn't offer this command any more."],
    [{ outcome: "notOffered", app: "quav", line: null }, "Quav doesn't offer this command any more."],
  ])("reports %j as %j", (outcome, text) => expect(outcomeText(outcome)).toBe(text));

  it.each([
    ["2026-02-27", "Feb 27, 2026"],
    ["2026-03-02T09:00:00Z", new Intl.DateTimeFormat("en-US", { day: "numeric", month: "short", year: "numeric" }).format(new Date("2026-03-02T09:00:00Z"))],
    ["yesterday", undefined],
    [null, undefined],
  ])("dates %j as %j", (value, text) => expect(suiteDate(value)).toBe(text));

  it.each([
    [428_400, "EUR", "€4,284.00"],
    [8_990, undefined, "€89.90"],
    [1_050, "QQQ", "10.50 QQQ"],
    ["12", "EUR", undefined],
  ])("writes %j %j as %j", (cents, currency, text) => expect(amountText(cents, currency)).toBe(text));

  it.each([
    ["wesk://timeentry?id=12", true],
    ["SORLE://invoice/2026-014", true],
    ["norv://meeting/1", true],
    ["https://example.com", false],
    ["wesk://x y", false],
    ["file:///etc/passwd", false],
  ])("takes %j as a deep link: %s", (link, usable) => expect(usableDeepLink(link)).toBe(usable));
});

describe("suite items", () => {
  it("shows an invoice with its state, amount and facts, and keeps unknown kinds out", () => {
    const invoice = resultItem({
      kind: "invoice",
      app: "sorle",
      urn: "urn:i",
      title: "Invoice 7",
      deepLink: "sorle://invoice/7",
      facts: { type: "invoice", number: "7", customer: "Northwind", grossCents: 1000, currencyCode: "EUR", issueDate: "2026-01-05", state: "sent" },
    })!;
    expect(invoice).toMatchObject({ id: "suite:urn:i", glyph: "I", meta: "Northwind · Unpaid", value: "€10.00" });
    expect(invoice.preview).toMatchObject({
      kind: "Invoice",
      app: "sorle",
      status: { label: "Unpaid", tone: "outline" },
      facts: [
        { label: "Customer", value: "Northwind" },
        { label: "Amount", value: "€10.00" },
        { label: "Date", value: "Jan 5, 2026" },
        { label: "Number", value: "7" },
      ],
    });
    expect(invoice.preview!.actions.map((action) => [action.label, action.disabled ?? false])).toEqual([["Open in sorle", false]]);
    expect(resultItem({ kind: "meeting", app: "norv", urn: "u", title: "t", facts: { type: "meeting" } })).toBeNull();
    expect(resultItem({ kind: "offer", app: "sorle", urn: "u", title: "t", facts: { type: "offer" } })).toBeNull();
  });

  it("opens a deep link with open_external and only tells where another one can be viewed", async () => {
    const open = vi.spyOn(api, "openExternal").mockResolvedValue(undefined);
    const base = { kind: "timeentry", app: "wesk", urn: "u", title: "Relaunch", facts: { type: "timeEntry", durationMinutes: 95 } };
    const linked = resultItem({ ...base, deepLink: "wesk://timeentry?id=1" })!;
    expect(linked.value).toBe("1:35");
    await linked.run();
    expect(open).toHaveBeenCalledWith("wesk://timeentry?id=1");
    const other = resultItem({ ...base, deepLink: "https://wesk.example/1" })!;
    await other.run();
    expect(open).toHaveBeenCalledTimes(1);
    expect(toasts()).toContain("Relaunch can be viewed in Wesk.");
  });

  it("knocks at a contact even when Quav is not running, and chats as the second action", async () => {
    const invoke = vi.spyOn(api, "invokeSuiteAction").mockResolvedValue({ outcome: "done", app: "quav", line: null });
    const contact = contactItem(
      {
        kind: "contact",
        app: "quav",
        urn: "urn:c",
        title: " sam",
        facts: { type: "contact", status: "busy", observedAt: "2026-03-02T08:55:00Z", quavRunning: false },
        actions: [
          { actionId: "quav.knock", titleEn: "Knock", titleDe: "Anklopfen", params: { contact: 1 } },
          { actionId: "quav.openChat", titleEn: "Open chat", params: { contact: 1 } },
        ],
      },
      Date.parse("2026-03-02T09:00:30Z"),
    );
    expect(contact).toMatchObject({ meta: "Quav is not running", glyph: "S", enterLabel: "knock", disabled: false });
    expect(contact.preview!.status).toEqual({ label: "Quav is not running", tone: "dashed" });
    expect(contact.preview!.facts).toEqual([{ label: "Status", value: "Quav is not running · 5 min ago" }]);
    await contact.run();
    expect(invoke).toHaveBeenCalledWith("quav.knock", '{"contact":1}');
    expect(toasts()).toContain("Quav: Knocked at  sam");
    contact.secondary!.run();
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith("quav.openChat", '{"contact":1}'));
  });

  it("disables a contact that offers no knock", () => {
    const contact = contactItem({ kind: "contact", app: "quav", urn: "u", title: "", facts: { type: "contact", quavRunning: true } });
    expect(contact).toMatchObject({ disabled: true, glyph: "K", meta: "Unknown" });
    expect(contact.secondary).toBeUndefined();
  });
});

describe("request binding", () => {
  it.each([
    [{ state: "cloud", host: "api.x" }, { state: "cloud", host: "api.x" }],
    [{ state: "cloud", host: null }, { state: "needsModel", settings: "Settings › AI" }],
    [{ state: "needsConsent", host: "api.x", settings: null }, { state: "needsConsent", host: "api.x", settings: "Settings › AI" }],
    [{ state: "needsModel", reason: "No model", settings: "Settings › Models" }, { state: "needsModel", reason: "No model", settings: "Settings › Models" }],
  ])("reads availability %j", (record, availability) => expect(availabilityOf(record)).toEqual(availability));

  it("runs norv's own action and lets a new task be adjusted in the tasks page", async () => {
    resetNavigation();
    const own = vi.spyOn(api, "runSuiteOwnAction").mockResolvedValue("Task created.");
    const proposal = proposalOf({
      id: "p",
      app: "norv",
      actionId: "norv.createTask",
      title: "Create a task",
      facts: [{ id: "text", label: "Task", value: "Call Sam", assumed: false }],
      params: { text: "Call Sam" },
      adjustInApp: true,
    });
    await proposal.run();
    expect(own).toHaveBeenCalledWith("norv.createTask", '{"text":"Call Sam"}');
    expect(toasts()).toContain("norv: Task created.");
    proposal.adjust!();
    expect([navigationStore.section, navigationStore.requestedNewTask, navigationStore.requestedNewTaskText]).toEqual(["tasks", true, "Call Sam"]);
  });

  it("sends another program's action through the suite, naming a failure by program", async () => {
    vi.spyOn(api, "invokeSuiteAction").mockRejectedValue("Wesk is busy");
    const proposal = proposalOf({
      id: "p",
      app: "wesk",
      actionId: "wesk.startTimer",
      title: "Start a timer",
      facts: [],
      params: { project: "p1" },
      adjustInApp: true,
    });
    expect(proposal.adjust).toBeUndefined();
    await proposal.run();
    expect(toasts()).toContain("Wesk: Wesk is busy");
    expect(proposalOf({ id: "q", app: "other", actionId: "a", title: "t", facts: [], params: {}, adjustInApp: false }).app).toBe("norv");
  });
});
