// What the palette's list shows for a query: each source's items ranked,
// the sources ordered into groups, and the request row placed among them.
import { trKey } from "../i18n/translate.svelte";
import { itemScore, parseQuery, queryTokens } from "./match";
import type { Availability, PaletteApp, PaletteGroup, PaletteItem, PaletteProvider } from "./types";

export interface FoundItems {
  text: string;
  items: PaletteItem[];
}

export interface GroupingInput {
  query: string;
  providers: readonly PaletteProvider[];
  loaded: ReadonlyMap<string, readonly PaletteItem[]>;
  found: ReadonlyMap<string, FoundItems>;
  recent: readonly string[];
  app: PaletteApp;
}

export const recentLimit = 6;
export const actionsLimit = 4;

export const isForeign = (provider: PaletteProvider, app: PaletteApp) => provider.app !== undefined && provider.app !== app;

export function limitOf(provider: PaletteProvider, app: PaletteApp): number {
  return provider.limit ?? (isForeign(provider, app) ? 3 : 5);
}

interface Ranked {
  items: PaletteItem[];
  best: number;
}

export function rankProvider(provider: PaletteProvider, loaded: readonly PaletteItem[], found: FoundItems | undefined, text: string): Ranked {
  const loadedIds = new Set(loaded.map((item) => item.id));
  const pool = [...loaded, ...(found?.items ?? []).filter((item) => !loadedIds.has(item.id))];
  const tokens = queryTokens(text);
  let items: PaletteItem[];
  const scores = new Map<string, number>();
  if (provider.search) {
    items = provider.search(text, pool);
    for (const item of items) scores.set(item.id, itemScore(item, tokens));
  } else {
    items = pool
      .map((item, index) => ({ item, index, score: itemScore(item, tokens) }))
      .filter((entry) => entry.score > 0)
      .sort((a, b) => b.score - a.score || a.index - b.index)
      .map((entry) => {
        scores.set(entry.item.id, entry.score);
        return entry.item;
      });
  }
  // The source's own answer for this text is never hidden by the ranking.
  if (found && found.text === text) {
    const taken = new Set(items.map((item) => item.id));
    const byId = new Map(loaded.map((item) => [item.id, item]));
    for (const item of found.items) {
      if (taken.has(item.id)) continue;
      taken.add(item.id);
      items.push(byId.get(item.id) ?? item);
    }
  }
  let best = 0;
  for (const item of items) best = Math.max(best, scores.get(item.id) || 1);
  return { items, best };
}

function groupOf(provider: PaletteProvider, items: PaletteItem[], app: PaletteApp): PaletteGroup {
  const group: PaletteGroup = { id: provider.id, label: provider.label, items, kind: provider.kind };
  if (isForeign(provider, app)) group.app = provider.app;
  return group;
}

// Each item id is shown once: the first group that takes it keeps it.
function takeUnique(items: readonly PaletteItem[], shown: Set<string>, limit: number): PaletteItem[] {
  const taken: PaletteItem[] = [];
  for (const item of items) {
    if (taken.length >= limit) break;
    if (shown.has(item.id)) continue;
    shown.add(item.id);
    taken.push(item);
  }
  return taken;
}

export function buildGroups(input: GroupingInput): PaletteGroup[] {
  const { providers, loaded, found, recent, app } = input;
  const { commandsOnly, text } = parseQuery(input.query);
  const shown = new Set<string>();
  const groups: PaletteGroup[] = [];
  const itemsOf = (provider: PaletteProvider) => loaded.get(provider.id) ?? [];

  if (text === "") {
    if (!commandsOnly) {
      const byId = new Map<string, PaletteItem>();
      for (const provider of providers) {
        if (isForeign(provider, app)) continue;
        for (const item of itemsOf(provider)) {
          if (!byId.has(item.id)) byId.set(item.id, item);
          for (const action of item.actions ?? []) if (!byId.has(action.id)) byId.set(action.id, action);
        }
      }
      const items = recent.flatMap((id) => (byId.has(id) ? [byId.get(id)!] : []));
      const taken = takeUnique(items, shown, recentLimit);
      if (taken.length > 0) groups.push({ id: "recent", label: trKey("palette.recent"), items: taken, kind: "content" });
    }
    const commands = providers.filter((provider) => provider.kind === "command");
    const own = commands.filter((provider) => !isForeign(provider, app));
    const foreign = commands.filter((provider) => isForeign(provider, app));
    for (const provider of own) {
      const taken = takeUnique(itemsOf(provider), shown, commandsOnly ? Infinity : limitOf(provider, app));
      if (taken.length > 0) groups.push(groupOf(provider, taken, app));
    }
    if (commandsOnly) {
      for (const provider of foreign) {
        const taken = takeUnique(itemsOf(provider), shown, limitOf(provider, app));
        if (taken.length > 0) groups.push(groupOf(provider, taken, app));
      }
    }
    return groups;
  }

  const ranked = providers
    .map((provider, index) => ({ provider, index, ...rankProvider(provider, itemsOf(provider), found.get(provider.id), text) }))
    .filter((entry) => (!commandsOnly || entry.provider.kind === "command") && entry.items.length > 0)
    .sort((a, b) => {
      const foreignA = isForeign(a.provider, app) ? 1 : 0;
      const foreignB = isForeign(b.provider, app) ? 1 : 0;
      const rankA = a.best + (a.provider.boost ?? 0);
      const rankB = b.best + (b.provider.boost ?? 0);
      return foreignA - foreignB || rankB - rankA || a.index - b.index;
    });
  for (const entry of ranked) {
    const taken = takeUnique(entry.items, shown, limitOf(entry.provider, app));
    if (taken.length === 0) continue;
    groups.push(groupOf(entry.provider, taken, app));
    if (groups.length === 1) {
      const first = taken[0]!;
      const actions = takeUnique(first.actions ?? [], shown, actionsLimit);
      if (actions.length > 0) {
        const group: PaletteGroup = {
          id: "actions:" + first.id,
          label: trKey("palette.actionsFor", { title: first.title }),
          items: actions,
          kind: "command",
        };
        if (isForeign(entry.provider, app)) group.app = entry.provider.app;
        groups.push(group);
      }
    }
  }
  return groups;
}

export const requestRowId = "intent:request";

export function settingsPlace(availability: Availability): string {
  const named = "settings" in availability ? availability.settings : undefined;
  return named && named !== "" ? named : trKey("palette.intent.settings");
}

export function availabilityText(availability: Availability): { text: string; enabled: boolean } {
  switch (availability.state) {
    case "ready":
      return { text: trKey("palette.intent.ready"), enabled: true };
    case "cloud":
      return { text: trKey("palette.intent.cloud", { host: availability.host }), enabled: true };
    case "needsConsent":
      return {
        text: trKey("palette.intent.needsConsent", { host: availability.host, settings: settingsPlace(availability) }),
        enabled: false,
      };
    case "needsModel":
      return availability.reason
        ? { text: trKey("palette.intent.unusable", { reason: availability.reason, settings: settingsPlace(availability) }), enabled: false }
        : { text: trKey("palette.intent.needsModel", { settings: settingsPlace(availability) }), enabled: false };
  }
}

export function requestRow(availability: Availability, run: () => void): PaletteItem {
  const { text, enabled } = availabilityText(availability);
  return { id: requestRowId, title: trKey("palette.intent.row"), glyph: "→", meta: text, disabled: !enabled, run };
}

// The list with the request row: after the results, or first with the
// fallback's items when nothing matched.
export function withRequestRow(groups: PaletteGroup[], row: PaletteItem, fallback: readonly PaletteItem[]): PaletteGroup[] {
  const intent: PaletteGroup = { id: "intent", label: trKey("palette.intent.group"), items: [row], kind: "command" };
  if (groups.length > 0) return [...groups, intent];
  const rest: PaletteGroup[] =
    fallback.length > 0 ? [{ id: "fallback", label: trKey("picker.actions"), items: [...fallback], kind: "command" }] : [];
  return [intent, ...rest];
}

export const appLabel = (app: PaletteApp | undefined): string =>
  app === "core" ? "brund" : app === "wesk" ? "Wesk" : app === "quav" ? "Quav" : (app ?? "norv");

// The footer's text beside Enter for the selected row.
export function enterLabel(item: PaletteItem | undefined, group: PaletteGroup | undefined): string {
  if (item?.id === requestRowId) return trKey("palette.intent.fetch");
  if (item?.enterLabel) return item.enterLabel;
  if (group?.app !== undefined) {
    const app = appLabel(group.app);
    return group.kind === "command" ? trKey("palette.runIn", { app }) : trKey("palette.openIn", { app });
  }
  return trKey("palette.open");
}
