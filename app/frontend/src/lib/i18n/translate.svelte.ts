// The page's two lookups: `tr` for norv's own texts (keyed by their English
// text) and `trKey` for the UI kit's dotted keys. One language for both, with
// English as the fallback and the key itself as the last resort.
import { fillNamed, fillPositional } from "./fill";
import { englishOverrides, germanTable } from "./german";
import { uiKitEnglish, uiKitGerman } from "./ui_kit";

export type Language = "de" | "en";
type Namespace = "norv" | "brund-ui";

const tables: Record<Language, Record<Namespace, Record<string, string>>> = {
  de: { norv: germanTable, "brund-ui": uiKitGerman },
  en: { norv: englishOverrides, "brund-ui": uiKitEnglish },
};

function preferredLanguages(): readonly string[] {
  const nav = globalThis.navigator;
  if (!nav) return [];
  if (nav.languages && nav.languages.length > 0) return nav.languages;
  return nav.language ? [nav.language] : [];
}

export function systemLanguage(): Language {
  const first = preferredLanguages()[0] ?? "";
  return first.toLowerCase().startsWith("de") ? "de" : "en";
}

let current = $state<Language>(systemLanguage());
// Raised on every change, so a view that read a text looks it up again.
let revision = $state(0);

// The English table of `norv` holds only texts that differ in English (some
// are German source texts), so it is no fallback for German: there a key
// without a German text shows the key itself.
function lookupIn(namespace: Namespace, key: string): string {
  const found = tables[current][namespace][key];
  if (found !== undefined) return found;
  if (namespace === "norv") return key;
  return tables.en[namespace][key] ?? key;
}

function markDocument(): void {
  globalThis.document?.documentElement.setAttribute("lang", current);
}

export const translator = {
  get language(): Language {
    return current === "en" ? "en" : "de";
  },
  get revision(): number {
    return revision;
  },
  // "de", "en", or nothing for the system's language.
  setLanguage(language?: string | null): void {
    const next: Language = language === "de" || language === "en" ? language : systemLanguage();
    if (next !== current) {
      current = next;
      revision += 1;
    }
    markDocument();
  },
  lookup(key: string): string {
    void revision;
    return lookupIn("norv", key);
  },
};

markDocument();

export function tr(key: string, ...values: unknown[]): string {
  void revision;
  return fillPositional(lookupIn("norv", key), values);
}

export function trKey(key: string, parameters?: Record<string, unknown>): string {
  void revision;
  return fillNamed(lookupIn("brund-ui", key), parameters);
}

export function quoteText(text: string): string {
  return current === "de" ? `„${text}“` : `“${text}”`;
}

export function formatLocale(): string {
  if (current === "de") return "de-DE";
  return preferredLanguages().find((language) => language.toLowerCase().startsWith("en")) ?? "en-US";
}
