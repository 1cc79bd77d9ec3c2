// The webhook pane's form, the record it saves, the public-address check and
// the words of the delivery log.
import { formatLocale, tr } from "../i18n/translate.svelte";

export const defaultEventTypes = ["meeting_completed", "meeting_assigned", "meeting_deleted", "task_created", "task_completed"];

export interface WebhookInfo {
  id: string;
  name: string;
  url: string;
  events: string[];
  retryAttempts: number;
  timeoutMs: number;
  enabled: boolean;
  hasSecret: boolean;
  createdAt?: string;
  lastDeliveryAt?: string | null;
  lastStatus?: string | null;
  lastError?: string | null;
}

export interface WebhookDeliveryInfo {
  id: string;
  event: string;
  status: string;
  attempts: number;
  responseCode?: number | null;
  createdAt: string;
  lastAttemptAt?: string | null;
  nextRetryAt?: string | null;
  payload?: string | null;
}

export interface WebhookForm {
  name: string;
  url: string;
  secret: string;
  removeSecret: boolean;
  events: string[];
  active: boolean;
  retryAttempts: number;
  timeoutMs: number;
}

export const newForm = (): WebhookForm => ({
  name: "",
  url: "",
  secret: "",
  removeSecret: false,
  events: [],
  active: true,
  retryAttempts: 3,
  timeoutMs: 30_000,
});

export const formOf = (webhook: WebhookInfo): WebhookForm => ({
  name: webhook.name,
  url: webhook.url,
  secret: "",
  removeSecret: false,
  events: [...webhook.events],
  active: webhook.enabled,
  retryAttempts: webhook.retryAttempts,
  timeoutMs: webhook.timeoutMs,
});

const eventLabels: Record<string, string> = {
  meeting_completed: "Meeting Completed",
  meeting_assigned: "Meeting Assigned",
  meeting_deleted: "Meeting Deleted",
  task_created: "Task Created",
  task_completed: "Task Completed",
};
export const eventLabel = (id: string) => (eventLabels[id] ? tr(eventLabels[id]) : id);

// Chosen events in the order norv lists them.
export const orderedEvents = (chosen: readonly string[], types: readonly string[]) => types.filter((id) => chosen.includes(id));

function privateIPv4(host: string): boolean {
  const groups = host.split(".");
  if (groups.length !== 4 || !groups.every((group) => /^\d{1,3}$/.test(group))) return false;
  const [a, b] = groups.map(Number) as [number, number];
  return (
    a === 10 ||
    a === 127 ||
    a === 0 ||
    (a === 169 && b === 254) ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168) ||
    (a === 100 && b >= 64 && b <= 127)
  );
}

// Only public https addresses; norv checks the resolved address again on
// every delivery.
export function isPublicHttps(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return false;
  }
  if (url.protocol !== "https:") return false;
  const host = url.hostname.toLowerCase().replace(/^\[|\]$/g, "");
  if (host === "" || host === "localhost" || host.endsWith(".localhost") || host.endsWith(".local") || host === "::1") return false;
  if (host.includes(":") && (host.startsWith("fe80:") || host.startsWith("fc") || host.startsWith("fd"))) return false;
  return !privateIPv4(host);
}

export const isValidForm = (form: WebhookForm) =>
  form.name.trim() !== "" && form.events.length > 0 && isPublicHttps(form.url);

// What save_webhook gets: a typed secret, "" to remove the stored one, or
// nothing to keep it.
export function webhookInput(id: string | null, form: WebhookForm, types: readonly string[]) {
  const input: Record<string, unknown> = {
    id,
    name: form.name.trim(),
    url: form.url.trim(),
    events: orderedEvents(form.events, types),
    enabled: form.active,
    retryAttempts: form.retryAttempts,
    timeoutMs: Math.max(1000, form.timeoutMs),
  };
  if (form.secret !== "") input.secret = form.secret;
  else if (form.removeSecret) input.secret = "";
  return input;
}

export function stateBadge(webhook: WebhookInfo): { label: string; tone: "warn" | "neutral" | "outline" } {
  if (webhook.lastError) return { label: tr("Failed"), tone: "warn" };
  return webhook.enabled ? { label: tr("Active"), tone: "neutral" } : { label: tr("Paused"), tone: "outline" };
}

export function deliveryStatus(delivery: WebhookDeliveryInfo): { label: string; tone: "warn" | "neutral" | "outline" } {
  const code = delivery.responseCode;
  switch (delivery.status) {
    case "delivered":
      return { label: code != null ? `${code} OK` : tr("Delivered"), tone: "neutral" };
    case "failed":
      return { label: code != null ? `HTTP ${code}` : tr("Failed"), tone: "warn" };
    case "retrying":
      return { label: tr("Retrying"), tone: "warn" };
    default:
      return { label: tr("Sending …"), tone: "outline" };
  }
}

export const shortTime = (iso: string) => {
  const date = new Date(iso);
  return Number.isNaN(date.getTime())
    ? iso
    : date.toLocaleString(formatLocale(), { dateStyle: "short", timeStyle: "short" });
};

export function deliveryDetail(delivery: WebhookDeliveryInfo): string {
  if (!(delivery.attempts > 0)) return "";
  const attempts = delivery.attempts === 1 ? tr("1 attempt") : tr("%lld attempts", delivery.attempts);
  if (delivery.status === "retrying" && delivery.nextRetryAt) return `${attempts} · ${tr("next %@", shortTime(delivery.nextRetryAt))}`;
  return attempts;
}

export function responseText(delivery: WebhookDeliveryInfo): string {
  if (delivery.responseCode != null) return `HTTP ${delivery.responseCode}`;
  if (delivery.status === "pending") return tr("No answer yet.");
  return tr("No HTTP answer (network error or timeout).");
}
