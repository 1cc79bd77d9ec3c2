// Kit texts the settings blocks use; until a table carries a key, its English
// text stands in.
import { trKey } from "../i18n/translate.svelte";

const english: Record<string, string> = {
  "secret.saved": "Saved",
  "secret.save": "Save",
  "secret.remove": "Remove",
  "settings.moreOptions": "More options",
  "common.cancel": "Cancel",
};

export function kitText(key: string): string {
  const text = trKey(key);
  return text === key ? (english[key] ?? key) : text;
}
