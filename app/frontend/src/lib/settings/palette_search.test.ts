import { describe, expect, it } from "vitest";
import { paletteSettingsSearch } from "./palette_search";

const rows = (companionOn: boolean) =>
  paletteSettingsSearch.rows({ platform: "linux", companionOn, updaterStatus: null, storeBuild: false });

describe("the settings rows the palette offers", () => {
  it("are the sheet's index rows with their group and pane, found by a keyword in either language", () => {
    const all = rows(true);
    expect(all.find((row) => row.id === "launch-at-login")).toMatchObject({ pane: "general", place: "App › General" });
    for (const query of ["Autostart", "login"]) {
      expect(paletteSettingsSearch.search(all, query, 8)[0]?.id).toBe("launch-at-login");
    }
  });

  it("leave out the companion's rows while the companion is off", () => {
    expect(rows(true).some((row) => row.pane === "companion")).toBe(true);
    expect(rows(false).some((row) => row.pane === "companion")).toBe(false);
  });
});
