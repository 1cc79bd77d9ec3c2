import { describe, expect, it } from "vitest";
import {
  automaticDigest,
  buildWhatsNewDigest,
  compareVersions,
  manualDigest,
  mediaType,
  parseChangelog,
  releasesFor,
} from "./whats_new";

const changelog = [
  "# Änderungen",
  "- ignored before the first release",
  "## NEXT",
  "- [highlight] **Unreleased** — hidden",
  "## [0.19.5] – 2026-03-01",
  "![Overview](hero-0.19.5.mp4)",
  "- [highlight] **Tasks panel** — opens from anywhere {#task-panel}",
  "  ![Panel](panel.png)",
  "  ![Second](ignored.png)",
  "- [FIX] **Crash** — on start {#crash}",
  "- Plain item: with a colon",
  "## 0.19.4",
  "- [highlight] **Old wording of the panel** {#task-panel}",
  "- [fix] **Crash** {#crash}",
  "![Late hero](late.png)",
  "- **Faster search**",
  "## 0.19.3",
  "- [highlight] Search across meetings",
  "## 0.13.0 {#seit-umstieg}",
  "- [highlight] **Welcome** — first version of this edition",
  "## 0.12.0",
  "- Old release",
].join("\r\n");

describe("reading the release notes", () => {
  const releases = parseChangelog(changelog);

  it("takes release headings with or without brackets and hides what follows other headings", () => {
    expect(releases.map((release) => [release.version, release.items.length, release.sinceSwitch])).toEqual([
      ["0.19.5", 3, false],
      ["0.19.4", 3, false],
      ["0.19.3", 1, false],
      ["0.13.0", 1, true],
      ["0.12.0", 1, false],
    ]);
  });

  it("reads kind, anchor, bold title and text of an item", () => {
    const [panel, crash, plain] = releases[0]!.items;
    expect(crash).toEqual({ id: "crash", kind: "fix", title: "Crash", text: "on start", version: "0.19.5", media: null });
    expect(panel).toMatchObject({ id: "task-panel", kind: "highlight", title: "Tasks panel", text: "opens from anywhere" });
    expect(panel!.media).toEqual({ alt: "Panel", file: "panel.png" });
    expect(plain).toMatchObject({ id: "plain item with a colon", kind: "normal", title: "Plain item: with a colon", text: null });
    expect(releases[2]!.items[0]).toMatchObject({ id: "search across meetings", title: "Search across meetings" });
  });

  it("takes a hero only before the first item", () => {
    expect(releases[0]!.hero).toEqual({ alt: "Overview", file: "hero-0.19.5.mp4" });
    expect(releases[1]!.hero).toBeNull();
  });

  it.each([
    ["0.19.10", "0.19.9", 1],
    ["1.0.0", "1.0.0-beta", 1],
    ["1.0.0-alpha", "1.0.0-beta", -1],
    ["1.0", "1.0.0", 0],
    ["1.0.0-rc-2", "1.0.0-rc-1", 0],
    ["0.x.1", "0.0.1", 0],
  ])("%s against %s is %i", (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });

  it("types media by their file extension", () => {
    expect(["a.PNG", "b.jpeg", "c.webm", "d.bin", "e"].map(mediaType)).toEqual([
      "image/png",
      "image/jpeg",
      "video/webm",
      "application/octet-stream",
      "application/octet-stream",
    ]);
  });
});

describe("the digest", () => {
  const releases = parseChangelog(changelog);

  it("keeps the newest wording of a repeated item and the newest hero", () => {
    const digest = buildWhatsNewDigest(releases, "0.19.3", "0.19.5", false)!;
    expect(digest.versions).toEqual(["0.19.5", "0.19.4"]);
    expect(digest.highlights.map((item) => item.title)).toEqual(["Tasks panel"]);
    expect(digest.fixes.map((item) => [item.title, item.version])).toEqual([["Crash", "0.19.5"]]);
    expect(digest.others.map((item) => item.title)).toEqual(["Plain item: with a colon", "Faster search"]);
    expect(digest.hero).toEqual({ version: "0.19.5", media: { alt: "Overview", file: "hero-0.19.5.mp4" } });
  });

  it("leaves the first release of this edition out unless asked for, and caps the highlights", () => {
    expect(buildWhatsNewDigest(releases, "0.12.0", "0.13.0", false)).toBeNull();
    const all = buildWhatsNewDigest(releases, "0.0.0", "0.19.5", true)!;
    expect(all.highlights.map((item) => item.title)).toEqual(["Tasks panel", "Search across meetings", "Welcome"]);
    expect(all.others.map((item) => item.title)).toEqual(["Plain item: with a colon", "Faster search", "Old release"]);
  });

  it("shows one release by hand, and the newest when the running one is not listed", () => {
    expect(manualDigest(releases, "0.19.4")!.versions).toEqual(["0.19.4"]);
    expect(manualDigest(releases, "9.9.9")!.versions).toEqual(["0.19.5"]);
  });

  it("prefers the English text of a release and keeps the since-switch mark", () => {
    const english = parseChangelog("## 0.13.0\n- [highlight] **Welcome in English**\n## 0.19.5\n- **Only this**");
    const merged = releasesFor("en", releases, english);
    expect(merged.map((release) => release.items[0]!.title)).toEqual(["Only this", "Old wording of the panel", "Search across meetings", "Welcome in English", "Old release"]);
    expect(merged[3]!.sinceSwitch).toBe(true);
    expect(releasesFor("de", releases, english)).toBe(releases);
  });
});

describe("the digest at a start", () => {
  const releases = parseChangelog(changelog);
  const memory = (initial: Record<string, string> = {}) => {
    const values = new Map(Object.entries(initial));
    return {
      values,
      getItem: (key: string) => values.get(key) ?? null,
      setItem: (key: string, value: string) => void values.set(key, value),
    };
  };
  const key = "brund.whatsNew.norv.lastSeen";

  it("a first start shows nothing and remembers the version", async () => {
    const storage = memory();
    expect(await automaticDigest({ version: "0.19.5", releases, storage, appId: "norv", fromOtherEdition: async () => false })).toBeNull();
    expect(storage.values.get(key)).toBe("0.19.5");
  });

  it("after an update it shows what changed since, only with a highlight among it", async () => {
    const digest = await automaticDigest({ version: "0.19.5", releases, storage: memory({ [key]: "0.19.3" }), appId: "norv" });
    expect(digest!.versions).toEqual(["0.19.5", "0.19.4"]);
    const quiet = parseChangelog("## 0.2.0\n- **No highlight**\n## 0.1.0\n- old");
    const storage = memory({ [key]: "0.1.0" });
    expect(await automaticDigest({ version: "0.2.0", releases: quiet, storage, appId: "norv" })).toBeNull();
    expect(storage.values.get(key)).toBe("0.2.0");
  });

  it("a user of the other edition sees everything since it, including this edition's first release", async () => {
    let asked = 0;
    const digest = await automaticDigest({
      version: "0.19.5",
      releases,
      storage: null,
      appId: "norv",
      fromOtherEdition: async () => (asked++, true),
    });
    expect(asked).toBe(1);
    expect(digest!.from).toBe("0.12.0");
    expect(digest!.versions).toEqual(["0.19.5", "0.19.4", "0.19.3", "0.13.0"]);
  });

  it("storage that fails on reading asks nobody and shows nothing", async () => {
    let asked = 0;
    const storage = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    expect(await automaticDigest({ version: "0.19.5", releases, storage, appId: "norv", fromOtherEdition: async () => (asked++, true) })).toBeNull();
    expect(asked).toBe(0);
  });
});

describe("the release notes the page ships", () => {
  it("hold 32 German releases and the 18 newest in English with the same anchors", async () => {
    const { releaseNotesEnglish, releaseNotesGerman } = await import("./release_notes");
    const german = parseChangelog(releaseNotesGerman);
    const english = parseChangelog(releaseNotesEnglish);
    expect([german.length, german[0]!.version, german.at(-1)!.version]).toEqual([32, "0.19.5", "0.11.2"]);
    const kinds = german.flatMap((release) => release.items.map((item) => item.kind));
    expect(["highlight", "fix", "normal"].map((kind) => kinds.filter((k) => k === kind).length)).toEqual([14, 24, 83]);
    expect([english.length, english[0]!.version, english.at(-1)!.version]).toEqual([18, "0.19.5", "0.13.0"]);
    for (const release of english) {
      const twin = german.find((other) => other.version === release.version)!;
      expect(release.items.map((item) => item.id)).toEqual(twin.items.map((item) => item.id));
    }
    const ids = german.flatMap((release) => release.items.map((item) => item.id));
    expect(new Set(ids).size).toBe(ids.length);
    const first = german.find((release) => release.version === "0.13.0")!;
    expect(german.filter((release) => release.sinceSwitch).map((release) => release.version)).toEqual(["0.13.0"]);
    expect(first.hero?.file).toMatch(/\.mp4$/);
    const highlights = first.items.filter((item) => item.kind === "highlight");
    expect(highlights.map((item) => Boolean(item.media))).toEqual([true, true, true]);
    const englishFirst = english.at(-1)!;
    expect([englishFirst.hero!.file, ...englishFirst.items.flatMap((item) => (item.media ? [item.media.file] : []))].every((file) => /\.en\.[a-z0-9]+$/.test(file))).toBe(true);
    // Merged for English, the first release keeps its mark.
    expect(releasesFor("en", german, english).find((release) => release.version === "0.13.0")!.sinceSwitch).toBe(true);
  });
});
