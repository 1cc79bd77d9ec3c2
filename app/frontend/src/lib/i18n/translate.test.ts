import { afterEach, describe, expect, it, vi } from "vitest";
import { germanTable } from "./german";
import kitKeys from "./kit_keys.json";
import pageKeys from "./page_keys.json";
import { formatLocale, quoteText, systemLanguage, tr, translator, trKey } from "./translate.svelte";
import { uiKitEnglish, uiKitGerman } from "./ui_kit";
import { kitText } from "../settings/panes_text";

function prefer(languages: string[]) {
  vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
}

afterEach(() => {
  vi.restoreAllMocks();
  translator.setLanguage("en");
});

describe("translations", () => {
  it("look texts up in the current language, then English, then the key", () => {
    translator.setLanguage("en");
    expect([tr("Recordings"), tr("Projekte"), tr("Ask this meeting"), trKey("common.cancel"), trKey("no.such")]).toEqual([
      "recordings",
      "Projects",
      "Ask this meeting",
      "Cancel",
      "no.such",
    ]);
    translator.setLanguage("de");
    expect([tr("Recordings"), tr("Projekte"), tr("Retry"), trKey("common.cancel")]).toEqual([
      "Aufnahmen",
      "Projekte",
      "Erneut versuchen",
      "Abbrechen",
    ]);
    expect(document.documentElement.lang).toBe("de");
    expect(translator.language).toBe("de");
  });

  it("fill the German text of a key with the caller's values", () => {
    translator.setLanguage("de");
    expect(tr("%1$@ of audio from %2$lld meetings is deleted now.", "1,8 GB", 3)).toBe(
      "1,8 GB Audio aus 3 Meetings werden jetzt gelöscht.",
    );
    expect(quoteText("Weekly")).toBe("„Weekly“");
  });

  it("raise the revision on a change of language only", () => {
    translator.setLanguage("en");
    const before = translator.revision;
    translator.setLanguage("en");
    expect(translator.revision).toBe(before);
    translator.setLanguage("de");
    expect(translator.revision).toBe(before + 1);
  });

  it.each([
    [["de-AT", "en-US"], null, "de"],
    [["fr-FR", "de-DE"], null, "en"],
    [["fr-FR"], "de", "de"],
    [["de-DE"], "en", "en"],
    [["DE"], "xx", "de"],
  ])("with preferred %j a setting of %j gives %s", (languages, setting, expected) => {
    prefer(languages);
    translator.setLanguage(setting);
    expect(translator.language).toBe(expected);
  });

  it("take the first English locale the system prefers for formatting", () => {
    prefer(["fr-FR", "en-GB", "en-US"]);
    translator.setLanguage("en");
    expect(formatLocale()).toBe("en-GB");
    prefer(["fr-FR"]);
    expect(formatLocale()).toBe("en-US");
    translator.setLanguage("de");
    expect(formatLocale()).toBe("de-DE");
    prefer(["de-CH"]);
    expect(systemLanguage()).toBe("de");
  });
});

const placeholders = (text: string) => (text.match(/%(?:\d+\$)?(?:ll|l)?[@dfis]|%%/g) ?? []).sort();

describe("the German table", () => {
  it("has a text for every key the page uses, with the key's placeholders", () => {
    const wrong = pageKeys.flatMap((key) => {
      const german = germanTable[key];
      if (german === undefined) return [`missing: ${key}`];
      const [want, got] = [placeholders(key), placeholders(german)];
      return want.join(" ") === got.join(" ") ? [] : [`${key}: ${want.join(" ")} but ${got.join(" ")}`];
    });
    expect(wrong).toEqual([]);
    expect(new Set(pageKeys).size).toBe(pageKeys.length);
  });

  it.each([
    ["Delete “%@”?", "„%@“ löschen?"],
    ["1 meeting", "1 Meeting"],
    ["updated %llds ago", "vor %lld s aktualisiert"],
    ["Settings couldn't be saved.", "Die Einstellungen konnten nicht gespeichert werden."],
    ["Loading…", "Wird geladen …"],
  ])("gives %j the German %j", (key, german) => {
    expect(germanTable[key]).toBe(german);
  });
});

// Every source file of the page, as text, to find the dotted keys it names.
const sources = import.meta.glob<string>(["../../**/*.ts", "../../**/*.svelte", "!../../**/*.test.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
});

describe("the UI kit's tables", () => {
  it("hold exactly the kit's keys, in both languages", () => {
    const sorted = [...kitKeys].sort();
    expect(Object.keys(uiKitEnglish).sort()).toEqual(sorted);
    expect(Object.keys(uiKitGerman).sort()).toEqual(sorted);
  });

  it("have a text in both languages for every dotted key the page names", () => {
    const named = new Map<string, string>();
    for (const [file, text] of Object.entries(sources))
      for (const [, lookup, key] of text.matchAll(/\b(trKey|kitText)\("([\w.]+)"/g)) named.set(key!, `${lookup} in ${file}`);
    expect(named.size).toBeGreaterThan(100);
    const untranslated = [...named].flatMap(([key, where]) =>
      (["de", "en"] as const).flatMap((language) => {
        translator.setLanguage(language);
        return kitText(key) === key ? [`${key} (${language}, ${where})`] : [];
      }),
    );
    expect(untranslated).toEqual([]);
  });
});
