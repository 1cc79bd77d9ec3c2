import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { isPublicHttps } from "../../../lib/settings/panes_webhooks";
import WebhooksPane from "./WebhooksPane.svelte";
import { answer, calls, fakeSave, imitate, pendingQuestion, settingsOf, startPreview, stopPreview } from "./test_support";

beforeEach(startPreview);
afterEach(() => {
  cleanup();
  stopPreview();
});

const hook = (id: string, change: Record<string, unknown> = {}) => ({
  id,
  name: `Hook ${id}`,
  url: `https://hooks.example.com/${id}`,
  events: ["task_created", "meeting_completed"],
  retryAttempts: 3,
  timeoutMs: 30_000,
  enabled: true,
  hasSecret: false,
  createdAt: "2026-12-01T10:00:00Z",
  lastDeliveryAt: null,
  lastStatus: null,
  lastError: null,
  ...change,
});

function serve(list: ReturnType<typeof hook>[]) {
  imitate("list_webhooks", () => structuredClone(list));
  imitate("save_webhook", (args) => {
    const input = args.webhook as Record<string, unknown>;
    const id = (input.id as string | null) ?? `w${list.length + 1}`;
    const existing = list.find((item) => item.id === id);
    const hasSecret = input.secret === undefined ? existing?.hasSecret === true : input.secret !== "";
    const record = hook(id, { ...input, id, hasSecret });
    if (existing) Object.assign(existing, record);
    else list.push(record);
    return id;
  });
}
const saves = () => calls("save_webhook").map((args) => args.webhook as Record<string, unknown>);
const renderPane = () => render(WebhooksPane, { props: { settings: settingsOf(), save: fakeSave().save } });

describe("the public address check", () => {
  it.each([
    ["https://hooks.example.com/x", true],
    ["https://8.8.8.8/x", true],
    ["https://[2001:db8::1]/x", true],
    ["http://hooks.example.com/x", false],
    ["https://192.168.1.5/x", false],
    ["https://100.70.0.1/x", false],
    ["https://172.20.0.1/x", false],
    ["https://172.32.0.1/x", true],
    ["https://printer.local/x", false],
    ["https://app.localhost/x", false],
    ["https://[::1]/x", false],
    ["https://[fd00::1]/x", false],
    ["https://[fc00::1]/x", false],
    ["https://[fe80::1]/x", false],
    ["not a url", false],
  ])("%s passes: %s", (url, passes) => {
    expect(isPublicHttps(url)).toBe(passes);
  });
});

describe("the Webhooks pane", () => {
  it("never saves a webhook to a private address and says what is missing", async () => {
    const user = userEvent.setup();
    serve([]);
    renderPane();
    await screen.findByText(/No webhooks yet/);
    await user.click(screen.getByRole("button", { name: "Add webhook" }));
    await user.type(screen.getByRole("textbox", { name: "Name" }), "n8n");
    await user.click(screen.getByRole("checkbox", { name: "Meeting Completed" }));
    await user.type(screen.getByRole("textbox", { name: "Address" }), "https://192.168.1.5/hook");
    await user.tab();
    expect(screen.getByText("Enter a name, a public https:// URL and at least one event — then the webhook is saved.")).toBeTruthy();
    expect(saves()).toEqual([]);
  });

  it("saves a new webhook with its events in norv's order, then a typed secret once, and shows it stored", async () => {
    const user = userEvent.setup();
    serve([]);
    renderPane();
    await user.click(await screen.findByRole("button", { name: "Add webhook" }));
    await user.click(screen.getByRole("checkbox", { name: "Task Created" }));
    await user.click(screen.getByRole("checkbox", { name: "Meeting Completed" }));
    await user.type(screen.getByRole("textbox", { name: "Address" }), " https://hooks.example.com/n8n ");
    await user.type(screen.getByRole("textbox", { name: "Name" }), "n8n");
    await user.tab();
    await waitFor(() => expect(saves()).toHaveLength(1));
    expect(saves()[0]).toEqual({
      id: null,
      name: "n8n",
      url: "https://hooks.example.com/n8n",
      events: ["meeting_completed", "task_created"],
      enabled: true,
      retryAttempts: 3,
      timeoutMs: 30_000,
    });
    await screen.findByRole("heading", { name: "Edit webhook" });

    const secret = screen.getByLabelText("Secret") as HTMLInputElement;
    expect(secret.placeholder).toBe("optional");
    await user.type(secret, "s3cret");
    await user.tab();
    await waitFor(() => expect(saves()).toHaveLength(2));
    expect(saves()[1]).toMatchObject({ id: "w1", secret: "s3cret" });
    await waitFor(() => expect(secret.value).toBe(""));
    await waitFor(() => expect(secret.placeholder).toBe("stored"));
    expect(document.body.innerHTML).not.toContain("s3cret");

    await user.type(screen.getByRole("textbox", { name: "Name" }), "!");
    await user.tab();
    await waitFor(() => expect(saves()).toHaveLength(3));
    expect(saves()[2]).toMatchObject({ id: "w1", name: "n8n!" });
    expect("secret" in saves()[2]!).toBe(false);
  });

  it("removes a stored secret on the next save, and Undo keeps it", async () => {
    const user = userEvent.setup();
    serve([hook("a", { hasSecret: true })]);
    renderPane();
    await user.click(await screen.findByRole("button", { name: /Hook a/ }));
    await user.click(screen.getByRole("button", { name: "Remove" }));
    expect(screen.getByText("removed when saved")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Undo" }));
    await user.click(screen.getByRole("textbox", { name: "Name" }));
    await user.tab();
    await waitFor(() => expect(saves()).toHaveLength(1));
    expect("secret" in saves()[0]!).toBe(false);
    await user.click(screen.getByRole("button", { name: "Remove" }));
    await user.click(screen.getByRole("textbox", { name: "Name" }));
    await user.tab();
    await waitFor(() => expect(saves()).toHaveLength(2));
    expect(saves()[1]).toMatchObject({ secret: "" });
  });

  it("stores the timeout in milliseconds", async () => {
    const user = userEvent.setup();
    serve([hook("a", { timeoutMs: 2000 })]);
    renderPane();
    await user.click(await screen.findByRole("button", { name: /Hook a/ }));
    await user.click(screen.getByRole("button", { name: /More options/ }));
    const timeout = screen.getByRole("spinbutton", { name: "Timeout" });
    expect((timeout as HTMLInputElement).value).toBe("2");
    await user.click(within(timeout.closest(".bd-stepper") as HTMLElement).getByRole("button", { name: "Less" }));
    await user.click(screen.getByRole("textbox", { name: "Name" }));
    await user.tab();
    await waitFor(() => expect(saves()).toHaveLength(1));
    expect(saves()[0]).toMatchObject({ timeoutMs: 1000 });
  });

  it("saves a pending change under the old webhook before showing another", async () => {
    const user = userEvent.setup();
    serve([hook("a"), hook("b")]);
    renderPane();
    await user.click(await screen.findByRole("button", { name: /Hook a/ }));
    await user.type(screen.getByRole("textbox", { name: "Name" }), "1");
    // The click on the other row blurs the field first; either way one save.
    await user.click(screen.getByRole("button", { name: /Hook b/ }));
    await waitFor(() => expect(saves()).toHaveLength(1));
    expect(saves()[0]).toMatchObject({ id: "a", name: "Hook a1" });
    await waitFor(() => expect(screen.getByRole("textbox", { name: "Name" })).toHaveProperty("value", "Hook b"));
  });

  it("shows a failed save in the editor", async () => {
    const user = userEvent.setup();
    serve([hook("a")]);
    imitate("save_webhook", () => {
      throw "The credential store is locked.";
    });
    renderPane();
    await user.click(await screen.findByRole("button", { name: /Hook a/ }));
    await user.type(screen.getByRole("textbox", { name: "Name" }), "x");
    await user.tab();
    await screen.findByText("The credential store is locked.");
  });

  it("sends samples, lists the deliveries and sends one again", async () => {
    const user = userEvent.setup();
    serve([hook("a")]);
    const log = [
      { id: "d2", event: "task_created", status: "retrying", attempts: 2, responseCode: null, createdAt: "2026-12-02T09:00:00Z", nextRetryAt: "2026-12-02T09:05:00Z", payload: null },
      { id: "d1", event: "meeting_completed", status: "delivered", attempts: 1, responseCode: 200, createdAt: "2026-12-01T09:00:00Z", payload: '{"event":"meeting_completed"}' },
    ];
    imitate("list_webhook_deliveries", () => structuredClone(log));
    imitate("send_webhook_samples", () => 2);
    imitate("resend_webhook_delivery", () => {
      throw "Webhook not found";
    });
    renderPane();
    await user.click(await screen.findByRole("button", { name: /Hook a/ }));
    const grid = await screen.findByRole("grid", { name: "Delivery log" });
    expect(within(grid).getByText("Retrying")).toBeTruthy();
    expect(within(grid).getByText(/^2 attempts · next /)).toBeTruthy();
    expect(within(grid).getByText("200 OK")).toBeTruthy();
    expect(screen.getByText("No HTTP answer (network error or timeout).")).toBeTruthy();
    await user.click(within(grid).getByText("Meeting Completed"));
    expect(screen.getByText('{"event":"meeting_completed"}')).toBeTruthy();
    expect(screen.getByText("HTTP 200")).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Send sample" }));
    await screen.findByText("2 examples sent");
    await user.click(screen.getByRole("button", { name: "Send again" }));
    await screen.findByText("⚠ Webhook not found");
    expect(calls("resend_webhook_delivery")).toEqual([{ webhookId: "a", deliveryId: "d1" }]);
  });

  it("removes the selected webhook after asking and closes the editor", async () => {
    const user = userEvent.setup();
    const list = [hook("a")];
    serve(list);
    imitate("delete_webhook", (args) => {
      list.splice(list.findIndex((item) => item.id === args.id), 1);
    });
    renderPane();
    await user.click(await screen.findByRole("button", { name: /Hook a/ }));
    await user.click(screen.getByRole("button", { name: "More actions" }));
    await user.click(await screen.findByRole("menuitem", { name: "Remove webhook …" }));
    await waitFor(() => expect(pendingQuestion()?.title).toBe("Remove “Hook a”?"));
    answer(true);
    await screen.findByText(/No webhooks yet/);
    expect(screen.queryByRole("heading", { name: "Edit webhook" })).toBeNull();
    expect(calls("delete_webhook")).toEqual([{ id: "a" }]);
  });
});
