// The settings rows the command palette offers: the sheet's own index,
// filtered and labelled as the sheet shows them.
import { tr } from "../i18n/translate.svelte";
import type { SettingsRow, SettingsSearch } from "../palette/sources";
import { filterSearchIndex, searchSettings, settingsSearchIndex, visiblePaneGroups, type SearchEntry } from "./search";
import { updatesVisibility, type UpdaterStatus } from "./updates.svelte";

type PaletteRow = SettingsRow & SearchEntry;

export const paletteSettingsSearch: SettingsSearch = {
  rows({ platform, companionOn, updaterStatus, storeBuild }) {
    const places = new Map(
      visiblePaneGroups(companionOn).flatMap((group) =>
        group.items.map((item) => [item.id, { pane: tr(item.label), place: `${tr(group.label)} › ${tr(item.label)}` }] as const),
      ),
    );
    const inAppUpdates = updatesVisibility(platform, updaterStatus as UpdaterStatus | null, false, storeBuild).visible;
    return filterSearchIndex(settingsSearchIndex, { platform, inAppUpdates })
      .filter((entry) => places.has(entry.pane))
      .map(
        (entry): PaletteRow => ({
          id: entry.id,
          pane: entry.pane,
          label: tr(entry.label),
          paneLabel: places.get(entry.pane)!.pane,
          place: places.get(entry.pane)!.place,
          keywords: entry.keywords,
        }),
      );
  },
  search(rows, text, limit) {
    return searchSettings(rows as readonly PaletteRow[], text, limit);
  },
};
