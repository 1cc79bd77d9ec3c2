// What the other programs of the suite put into the palette: their items
// and commands from the suite's store, the outcome of a suite action, and
// the request binding that turns a sentence into commands.
import { api, rejectionText } from "../commands";
import { formatLocale, tr, translator } from "../i18n/translate.svelte";
import { navigationStore } from "../main/navigation.svelte";
import { toast } from "../ui/feedback.svelte";
import type { Availability, IntentBinding, PaletteApp, PaletteItem, PaletteProvider, Proposal, Tone } from "./types";

type SuiteProgram = "wesk" | "sorle" | "quav";
const programs: readonly SuiteProgram[] = ["wesk", "sorle", "quav"];

export function programName(app: unknown): string {
  switch (app) {
    case "wesk":
      return "Wesk";
    case "quav":
      return "Quav";
    case "sorle":
      return "sorle";
    case "core":
      return "brund";
    default:
      return "norv";
  }
}

const isProgram = (app: unknown): app is SuiteProgram => programs.includes(app as SuiteProgram);

export interface SuiteCommand {
  id: string;
  actionId: string;
  app: string;
  title: string;
  client: string | null;
  paramsJson: string;
  asks: boolean;
  running: boolean;
  startsInBackground: boolean;
}

export interface SuiteActionRef {
  actionId: string;
  title?: string | null;
  titleDe?: string | null;
  titleEn?: string | null;
  params?: unknown;
}

export interface SuiteSearchResult {
  kind: string;
  app: string;
  urn: string;
  title: string;
  facts?: Record<string, unknown> | null;
  deepLink?: string | null;
  actions?: SuiteActionRef[] | null;
}

export interface SuiteOutcome {
  outcome: string;
  app: string;
  line: string | null;
}

export function outcomeText(outcome: SuiteOutcome): string {
  const name = programName(outcome.app);
  const prefixed = (text: string) => `${name}: ${text}`;
  const line = outcome.line ?? "";
  switch (outcome.outcome) {
    case "done":
      return prefixed(line !== "" ? line : tr("Done."));
    case "failed":
    case "invalidParams":
      return prefixed(line !== "" ? line : tr("The command failed."));
    case "queued":
      return tr("%@ didn't answer in time. The command expires after 2 minutes.", name);
    case "timerRunning":
      return prefixed(
        line !== ""
          ? tr("A timer is already running (%@). Choose in Wesk whether to switch or start in parallel.", line)
          : tr("A timer is already running. Choose in Wesk whether to switch or start in parallel."),
      );
    case "notInstalled":
      return tr("%@ is not installed.", name);
    default:
      return tr("%@ doesn't offer this command any more.", name);
  }
}

const failureToast = (app: unknown) => (error: unknown) => toast(`${programName(app)}: ${rejectionText(error)}`);

async function invokeAction(actionId: string, paramsJson: string, app: unknown, done?: (outcome: SuiteOutcome) => string): Promise<void> {
  try {
    const outcome = (await api.invokeSuiteAction(actionId, paramsJson)) as SuiteOutcome;
    toast(done && outcome?.outcome === "done" ? done(outcome) : outcomeText(outcome));
  } catch (error) {
    failureToast(app)(error);
  }
}

// ---- items of search results ----

const kindTable: ReadonlyArray<{ kind: string; app: SuiteProgram | "norv"; label: string; name: string }> = [
  { kind: "contact", app: "quav", label: "Contacts", name: "Contact" },
  { kind: "timeentry", app: "wesk", label: "Time entries", name: "Time entry" },
  { kind: "meeting", app: "norv", label: "Meetings", name: "Meeting" },
  { kind: "task", app: "norv", label: "Tasks", name: "Task" },
  { kind: "decision", app: "norv", label: "Decisions", name: "Decision" },
  { kind: "call", app: "quav", label: "Calls", name: "Call" },
  { kind: "invoice", app: "sorle", label: "Invoices", name: "Invoice" },
  { kind: "expense", app: "sorle", label: "Receipts", name: "Receipt" },
];

// A plain day is a local date; anything else is a point in time.
export function suiteDate(value: unknown): string | undefined {
  if (typeof value !== "string" || value === "") return undefined;
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  const time = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(value);
  if (Number.isNaN(time.getTime())) return undefined;
  return new Intl.DateTimeFormat(formatLocale(), { day: "numeric", month: "short", year: "numeric" }).format(time);
}

export function hoursMinutes(minutes: unknown): string | undefined {
  if (typeof minutes !== "number" || !Number.isFinite(minutes)) return undefined;
  const whole = Math.round(minutes);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

const secondsText = (seconds: unknown) => (typeof seconds === "number" ? hoursMinutes(seconds / 60) : undefined);

export function amountText(cents: unknown, currency: unknown): string | undefined {
  if (typeof cents !== "number" || !Number.isFinite(cents)) return undefined;
  const code = typeof currency === "string" && currency !== "" ? currency : "EUR";
  const known = typeof Intl.supportedValuesOf === "function" ? Intl.supportedValuesOf("currency").includes(code.toUpperCase()) : true;
  if (known) {
    try {
      return new Intl.NumberFormat(formatLocale(), { style: "currency", currency: code }).format(cents / 100);
    } catch {
      // An ill-formed code reads like an unknown one.
    }
  }
  return `${(cents / 100).toFixed(2)} ${code}`;
}

const participants = (count: unknown) =>
  typeof count === "number" && count > 0 ? (count === 1 ? tr("1 participant") : tr("%lld participants", count)) : undefined;

const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : undefined);

interface Described {
  meta: (string | undefined)[];
  value?: string;
  facts: [string, string | undefined][];
  status?: { label: string; tone: Tone };
}

const invoiceStates: Record<string, { label: string; tone: Tone }> = {
  draft: { label: "Draft", tone: "dashed" },
  final: { label: "Unpaid", tone: "outline" },
  sent: { label: "Unpaid", tone: "outline" },
  paid: { label: "Paid", tone: "done" },
  canceled: { label: "Cancelled", tone: "void" },
};

function describe(facts: Record<string, unknown>): Described | null {
  switch (facts.type) {
    case "meeting":
      return {
        meta: [suiteDate(facts.start), participants(facts.attendeeCount)],
        value: secondsText(facts.durationSeconds),
        facts: [
          [tr("Date"), suiteDate(facts.start)],
          [tr("Duration"), secondsText(facts.durationSeconds)],
          [tr("Participants"), participants(facts.attendeeCount)],
        ],
      };
    case "task": {
      const meeting = (facts.meeting ?? {}) as Record<string, unknown>;
      return {
        meta: [text(facts.assignee), text(meeting.title)],
        status: facts.done === true ? { label: tr("Done"), tone: "done" } : { label: tr("Open"), tone: "outline" },
        facts: [
          [tr("Assignee"), text(facts.assignee)],
          [tr("Meeting"), text(meeting.title)],
          [tr("Date"), suiteDate(meeting.start)],
        ],
      };
    }
    case "timeEntry":
      return {
        meta: [suiteDate(facts.start), text(facts.project), text(facts.client)],
        value: hoursMinutes(facts.durationMinutes),
        facts: [
          [tr("Project"), text(facts.project)],
          [tr("Customer"), text(facts.client)],
          [tr("Date"), suiteDate(facts.start)],
          [tr("Duration"), hoursMinutes(facts.durationMinutes)],
        ],
      };
    case "call":
      return {
        meta: [suiteDate(facts.start), participants(facts.participantCount)],
        value: secondsText(facts.durationSeconds),
        facts: [
          [tr("Date"), suiteDate(facts.start)],
          [tr("Duration"), secondsText(facts.durationSeconds)],
          [tr("Participants"), participants(facts.participantCount)],
        ],
      };
    case "invoice": {
      const state = invoiceStates[String(facts.state)];
      const status = state ? { label: tr(state.label), tone: state.tone } : undefined;
      const amount = amountText(facts.grossCents, facts.currencyCode);
      return {
        meta: [text(facts.customer), status?.label],
        value: amount,
        status,
        facts: [
          [tr("Customer"), text(facts.customer)],
          [tr("Amount"), amount],
          [tr("Date"), suiteDate(facts.issueDate)],
          [tr("Number"), text(facts.number)],
        ],
      };
    }
    case "expense": {
      const amount = amountText(facts.grossCents, facts.currencyCode);
      return {
        meta: [text(facts.vendor), suiteDate(facts.date)],
        value: amount,
        facts: [
          [tr("Vendor"), text(facts.vendor)],
          [tr("Amount"), amount],
          [tr("Date"), suiteDate(facts.date)],
        ],
      };
    }
  }
  return null;
}

const deepLinkPattern = /^(wesk|sorle|norv):\/\/[A-Za-z0-9_./?=&%-]+$/i;
export const usableDeepLink = (link: unknown): link is string => typeof link === "string" && deepLinkPattern.test(link);

export function resultItem(result: SuiteSearchResult): PaletteItem | null {
  const entry = kindTable.find((row) => row.kind === result.kind && row.app === result.app);
  if (!entry || !isProgram(entry.app)) return null;
  const described = describe(result.facts ?? {});
  if (!described) return null;
  const name = programName(result.app);
  const facts = described.facts
    .filter((fact): fact is [string, string] => fact[1] !== undefined)
    .slice(0, 4)
    .map(([label, value]) => ({ label, value }));
  const link = usableDeepLink(result.deepLink) ? result.deepLink : null;
  const open = () =>
    link
      ? api.openExternal(link).then(
          () => {},
          (error) => toast(`⚠ ${tr("%@ couldn't be opened.", name)} ${rejectionText(error)}`),
        )
      : toast(tr("%@ can be viewed in %@.", result.title, name));
  const kindName = tr(entry.name);
  const meta = described.meta.filter((part): part is string => part !== undefined).join(" · ");
  const item: PaletteItem = {
    id: "suite:" + result.urn,
    title: result.title,
    glyph: [...kindName][0]!.toUpperCase(),
    keywords: facts.map((fact) => fact.value),
    run: open,
    preview: {
      kind: kindName,
      app: entry.app,
      facts,
      actions: [link ? { label: tr("Open in %@", name), run: open } : { label: tr("Can only be viewed in %@", name), run: () => {}, disabled: true }],
    },
  };
  if (meta !== "") item.meta = meta;
  if (described.value !== undefined) item.value = described.value;
  if (described.status) item.preview!.status = described.status;
  return item;
}

function actionTitle(action: SuiteActionRef): string {
  const german = translator.language === "de";
  const first = german ? action.titleDe : action.titleEn;
  const second = german ? action.titleEn : action.titleDe;
  return text(first) ?? text(second) ?? action.title ?? "";
}

const contactStatuses: Record<string, { label: string; tone: Tone }> = {
  available: { label: "Available (contact status)", tone: "done" },
  dnd: { label: "Do not disturb", tone: "outline" },
  busy: { label: "In a call", tone: "outline" },
  away: { label: "Away", tone: "muted" },
};

export function contactItem(result: SuiteSearchResult, now: number = Date.now()): PaletteItem {
  const facts = result.facts ?? {};
  const running = facts.quavRunning === true;
  const known = contactStatuses[String(facts.status)];
  const statusText = running ? tr(known?.label ?? "Unknown") : tr("Quav is not running");
  const tone: Tone = running && known ? known.tone : "dashed";
  let age: string | undefined;
  const observed = typeof facts.observedAt === "string" ? Date.parse(facts.observedAt) : NaN;
  if (known && !Number.isNaN(observed)) {
    const minutes = Math.floor((now - observed) / 60_000);
    age = minutes < 1 ? tr("just now") : tr("%lld min ago", minutes);
  }
  const [knock, chat] = result.actions ?? [];
  const title = result.title;
  const paramsOf = (action: SuiteActionRef) => JSON.stringify(action.params ?? {});
  const runKnock = () =>
    knock
      ? invokeAction(knock.actionId, paramsOf(knock), "quav", () => `Quav: ${tr("Knocked at %@", title)}`)
      : toast(tr("%@ doesn't offer this command any more.", "Quav"));
  const runChat = () => (chat ? invokeAction(chat.actionId, paramsOf(chat), "quav", () => `Quav: ${tr("Opened the chat with %@", title)}`) : undefined);
  const item: PaletteItem = {
    id: "suite:" + result.urn,
    title,
    meta: statusText,
    glyph: ([...title.trim()][0] ?? "K").toUpperCase(),
    disabled: !knock,
    run: runKnock,
    preview: {
      kind: tr("Contact"),
      app: "quav",
      status: { label: statusText, tone },
      facts: [{ label: tr("Status"), value: age ? `${statusText} · ${age}` : statusText }],
      actions: [
        ...(knock ? [{ label: actionTitle(knock), run: runKnock }] : []),
        ...(chat ? [{ label: actionTitle(chat), run: () => void runChat() }] : []),
      ],
    },
  };
  if (knock) item.enterLabel = tr("knock");
  if (knock && chat) item.secondary = { label: actionTitle(chat), run: () => void runChat() };
  return item;
}

function commandItem(command: SuiteCommand): PaletteItem | null {
  if (!isProgram(command.app)) return null;
  const name = programName(command.app);
  const waits = !command.running && !command.startsInBackground ? tr("Waits until %@ is started", name) : undefined;
  const meta = command.asks
    ? tr("Opens %@ to ask for the details", name)
    : [text(command.client), waits].filter((part) => part !== undefined).join(" · ");
  const item: PaletteItem = {
    id: "suite-cmd:" + command.id,
    title: command.title,
    glyph: command.asks ? "+" : "▶",
    keywords: [name, ...(command.client ? [command.client] : [])],
    startsInBackground: command.startsInBackground,
    run: () =>
      command.asks
        ? api.openSuiteAskLink(command.id).then(() => {}, failureToast(command.app))
        : invokeAction(command.actionId, command.paramsJson, command.app),
  };
  if (meta !== "") item.meta = meta;
  return item;
}

// One build of the suite's sources: they share one answer of each kind.
export function suiteProviders(): PaletteProvider[] {
  let commands: Promise<SuiteCommand[]> | null = null;
  const allCommands = () => (commands ??= api.suiteCommands().then((list) => (list as SuiteCommand[] | null) ?? []));
  const searches = new Map<string, Promise<SuiteSearchResult[]>>();
  const search = (query: string) => {
    let pending = searches.get(query);
    if (!pending) {
      pending = api.suiteSearch(query).then((list) => (list as SuiteSearchResult[] | null) ?? []);
      searches.set(query, pending);
    }
    return pending;
  };

  const commandProviders = programs.map(
    (program): PaletteProvider => ({
      id: "suite-cmd:" + program,
      label: tr("Commands"),
      kind: "command",
      app: program,
      load: async () =>
        (await allCommands()).filter((command) => command.app === program).flatMap((command) => commandItem(command) ?? []),
    }),
  );

  const itemsOf = (results: SuiteSearchResult[], kind: string, app: string) =>
    results
      .filter((result) => result.kind === kind && result.app === app)
      .flatMap((result) => (kind === "contact" ? [contactItem(result)] : (resultItem(result) ?? [])));

  const contentProviders = kindTable
    .filter((row) => row.app !== "norv")
    .map((row): PaletteProvider => {
      const provider: PaletteProvider = {
        id: "suite:" + row.kind,
        label: tr(row.label),
        kind: "content",
        app: row.app,
        load: async () => itemsOf(await search(""), row.kind, row.app),
        query: async (text) => itemsOf(await search(text), row.kind, row.app),
      };
      if (row.kind === "contact") {
        provider.reload = async () => {
          let refreshed = false;
          try {
            refreshed = (await api.refreshSuiteContacts()) === true;
          } catch {
            refreshed = false;
          }
          if (!refreshed) return null;
          await new Promise((resolve) => setTimeout(resolve, 2_500));
          const fresh = ((await api.suiteSearch("")) as SuiteSearchResult[] | null) ?? [];
          return itemsOf(fresh, row.kind, row.app);
        };
      }
      return provider;
    });

  return [...commandProviders, ...contentProviders];
}

// ---- requests in a sentence ----

export interface IntentAvailabilityRecord {
  state?: string;
  host?: string | null;
  settings?: string | null;
  reason?: string;
}

export interface ResolvedIntent {
  id: string;
  app: string;
  actionId: string;
  title: string;
  facts: { id: string; label: string; value: string; assumed: boolean }[];
  params: Record<string, unknown>;
  adjustInApp: boolean;
}

export function availabilityOf(record: IntentAvailabilityRecord): Availability {
  const settings = text(record.settings) ?? `${tr("Settings")} › ${tr("AI")}`;
  if (record.state === "cloud" && text(record.host)) return { state: "cloud", host: record.host! };
  if (record.state === "ready") return { state: "ready" };
  if (record.state === "needsConsent" && text(record.host)) return { state: "needsConsent", host: record.host!, settings };
  const needs: Availability = { state: "needsModel", settings };
  if (text(record.reason)) needs.reason = record.reason!;
  return needs;
}

export function proposalOf(answer: ResolvedIntent): Proposal {
  const app: PaletteApp = answer.app === "norv" || isProgram(answer.app) ? answer.app : "norv";
  return buildProposal(answer, app, answer.params ?? {});
}

function buildProposal(answer: ResolvedIntent, app: PaletteApp, params: Record<string, unknown>, facts = answer.facts.map((fact) => ({ ...fact }))): Proposal {
  const paramsJson = JSON.stringify(params);
  const proposal: Proposal = {
    id: answer.id,
    app,
    title: answer.title,
    facts,
    run: async () => {
      try {
        if (app === "norv") {
          const line = (await api.runSuiteOwnAction(answer.actionId, paramsJson)) as string | null;
          toast(`norv: ${text(line) ?? tr("Done.")}`);
        } else {
          toast(outcomeText((await api.invokeSuiteAction(answer.actionId, paramsJson)) as SuiteOutcome));
        }
      } catch (error) {
        failureToast(app)(error);
      }
    },
    choose: (factId, value) => {
      const chosen = facts.map((fact) => {
        if (fact.id !== factId || !("choice" in fact) || !fact.choice) return fact;
        const choice = fact.choice as { options: { value: string; label: string }[]; value: string; note?: string };
        const label = choice.options.find((option) => option.value === value)?.label ?? value;
        return { ...fact, value: label, assumed: false, choice: { ...choice, value } };
      });
      return buildProposal(answer, app, { ...params, [factId]: value }, chosen);
    },
  };
  if (app === "norv" && answer.actionId === "norv.createTask" && answer.adjustInApp) {
    proposal.adjust = () => {
      if (typeof params.text === "string") navigationStore.requestedNewTaskText = params.text;
      navigationStore.requestedNewTask = true;
      navigationStore.show("tasks");
    };
  }
  return proposal;
}

export function intentBinding(record: IntentAvailabilityRecord): IntentBinding {
  return {
    availability: availabilityOf(record),
    resolve: async (sentence) => (((await api.resolveSentence(sentence)) as ResolvedIntent[] | null) ?? []).map(proposalOf),
  };
}
