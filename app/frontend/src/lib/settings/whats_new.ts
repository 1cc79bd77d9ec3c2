// Release notes shipped inside the page: their Markdown format, the digest
// of what changed between two versions, and version order.

export interface Media {
  alt: string;
  file: string;
}
export type ItemKind = "normal" | "highlight" | "fix";
export interface Item {
  id: string;
  kind: ItemKind;
  title: string;
  text: string | null;
  version: string;
  media: Media | null;
}
export interface Release {
  version: string;
  items: Item[];
  hero: Media | null;
  sinceSwitch: boolean;
}
export interface Digest {
  from: string;
  to: string;
  versions: string[];
  hero: { version: string; media: Media } | null;
  highlights: Item[];
  others: Item[];
  fixes: Item[];
}

export const maxHighlights = 3;
export const othersShown = 3;

const releaseHeading = /^##\s+\[?(\d+\.\d+\.\d+[^\]\s]*)\]?/u;
const otherHeading = /^##\s/u;
const itemLine = /^[-*]\s+(.*)$/u;
const mediaLine = /^(\s*)!\[([^\]]*)\]\(([A-Za-z0-9][A-Za-z0-9._-]*)\)\s*$/u;
const anchor = /\s*\{#([A-Za-z0-9_-]+)\}/u;
const boldTitle = /^\*\*(.+?)\*\*\s*(?:(?:—|–|:|-)\s+)?(.*)$/su;

function idOf(title: string): string {
  return title
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .trim();
}

function parseItem(rest: string, version: string): Item {
  let text = rest.trim();
  let kind: ItemKind = "normal";
  const tag = /^\[(highlight|fix)\]\s*/iu.exec(text);
  if (tag) {
    kind = tag[1]!.toLowerCase() as ItemKind;
    text = text.slice(tag[0].length);
  }
  let id: string | null = null;
  const found = anchor.exec(text);
  if (found) {
    id = found[1]!;
    text = (text.slice(0, found.index) + text.slice(found.index + found[0].length)).trim();
  }
  let title = text;
  let body: string | null = null;
  const bold = boldTitle.exec(text);
  if (bold) {
    title = bold[1]!;
    body = bold[2]!.trim() === "" ? null : bold[2]!.trim();
  }
  return { id: id ?? idOf(title), kind, title, text: body, version, media: null };
}

export function parseChangelog(source: string): Release[] {
  const releases: Release[] = [];
  let current: Release | null = null;
  for (const line of source.split(/\r?\n/u)) {
    const heading = releaseHeading.exec(line);
    if (heading) {
      current = { version: heading[1]!, items: [], hero: null, sinceSwitch: line.includes("{#seit-umstieg}") };
      releases.push(current);
      continue;
    }
    if (otherHeading.test(line)) {
      current = null;
      continue;
    }
    if (!current) continue;
    const item = itemLine.exec(line);
    if (item) {
      current.items.push(parseItem(item[1]!, current.version));
      continue;
    }
    const media = mediaLine.exec(line);
    if (media) {
      const found: Media = { alt: media[2]!, file: media[3]! };
      const indented = media[1]!.length > 0;
      const last = current.items.at(-1);
      if (indented && last) last.media ??= found;
      else if (!indented && current.items.length === 0) current.hero ??= found;
    }
  }
  return releases;
}

export function compareVersions(a: string, b: string): number {
  const split = (version: string) => {
    const dash = version.indexOf("-");
    const numeric = dash < 0 ? version : version.slice(0, dash);
    const tag = dash < 0 ? null : version.slice(dash + 1).split("-")[0]!;
    return { parts: numeric.split(".").map((part) => (/^\d+$/u.test(part) ? Number(part) : 0)), tag };
  };
  const left = split(a);
  const right = split(b);
  for (let index = 0; index < Math.max(left.parts.length, right.parts.length); index += 1) {
    const difference = (left.parts[index] ?? 0) - (right.parts[index] ?? 0);
    if (difference !== 0) return Math.sign(difference);
  }
  if (left.tag === right.tag) return 0;
  if (left.tag === null) return 1;
  if (right.tag === null) return -1;
  return left.tag < right.tag ? -1 : 1;
}

// German releases in their order, each replaced by its English version where
// one exists (keeping the since-switch mark of either).
export function releasesFor(language: string, german: Release[], english: Release[] | null): Release[] {
  if (language !== "en" || !english) return german;
  const byVersion = new Map(english.map((release) => [release.version, release]));
  return german.map((release) => {
    const translated = byVersion.get(release.version);
    return translated ? { ...translated, sinceSwitch: translated.sinceSwitch || release.sinceSwitch } : release;
  });
}

export function buildWhatsNewDigest(releases: Release[], from: string, to: string, includeSinceSwitch: boolean): Digest | null {
  const taken = releases
    .filter((release) => compareVersions(from, release.version) < 0 && compareVersions(release.version, to) <= 0)
    .filter((release) => includeSinceSwitch || !release.sinceSwitch)
    .sort((a, b) => compareVersions(b.version, a.version));
  const seen = new Set<string>();
  const items: Item[] = [];
  for (const release of taken) {
    for (const item of release.items) {
      if (seen.has(item.id)) continue;
      seen.add(item.id);
      items.push(item);
    }
  }
  if (items.length === 0) return null;
  const allHighlights = items.filter((item) => item.kind === "highlight");
  const withHero = taken.find((release) => release.hero !== null);
  return {
    from,
    to,
    versions: taken.map((release) => release.version),
    hero: withHero ? { version: withHero.version, media: withHero.hero! } : null,
    highlights: allHighlights.slice(0, maxHighlights),
    others: [...allHighlights.slice(maxHighlights), ...items.filter((item) => item.kind === "normal")],
    fixes: items.filter((item) => item.kind === "fix"),
  };
}

export function releaseDigest(releases: Release[], version: string): Digest | null {
  const at = releases.findIndex((release) => release.version === version);
  if (at < 0) return null;
  const before = releases.slice(at + 1).find((release) => compareVersions(release.version, version) < 0);
  return buildWhatsNewDigest(releases, before?.version ?? "0.0.0", version, true);
}

// The version before the first release of this edition: the base from which
// a user of the other edition is shown everything.
export function baseBeforeSwitch(releases: Release[]): string | null {
  const switched = releases.filter((release) => release.sinceSwitch).sort((a, b) => compareVersions(a.version, b.version))[0];
  if (!switched) return null;
  const lower = releases
    .map((release) => release.version)
    .filter((version) => compareVersions(version, switched.version) < 0)
    .sort(compareVersions);
  return lower.at(-1) ?? "0.0.0";
}

const mediaTypes: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  gif: "image/gif",
  mp4: "video/mp4",
  webm: "video/webm",
};

export function mediaType(file: string): string {
  const extension = file.split(".").pop()?.toLowerCase() ?? "";
  return mediaTypes[extension] ?? "application/octet-stream";
}

export const isVideo = (file: string) => mediaType(file).startsWith("video/");

export const lastSeenKey = (appId: string) => `brund.whatsNew.${appId}.lastSeen`;

export interface LoaderInput {
  version: string;
  releases: Release[];
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  appId: string;
  fromOtherEdition?: () => Promise<boolean>;
}

// What the automatic loader shows at a start: a digest, or nothing (after
// storing the running version as seen).
export async function automaticDigest({ version, releases, storage, appId, fromOtherEdition }: LoaderInput): Promise<Digest | null> {
  const key = lastSeenKey(appId);
  let stored: string | null = null;
  let readFailed = false;
  if (storage) {
    try {
      stored = storage.getItem(key);
    } catch {
      readFailed = true;
    }
  }
  const markSeen = () => {
    try {
      storage?.setItem(key, version);
    } catch {
      // Shown again next time.
    }
  };
  let base: string | null = null;
  let fromOther = false;
  if (!readFailed && stored === null && fromOtherEdition) {
    let other = false;
    try {
      other = await fromOtherEdition();
    } catch {
      other = false;
    }
    if (other) {
      base = baseBeforeSwitch(releases);
      fromOther = base !== null;
    }
  }
  if (base === null) {
    if (readFailed) return null;
    if (stored === null) {
      markSeen();
      return null;
    }
    if (compareVersions(version, stored) > 0) base = stored;
  }
  if (base === null) return null;
  const digest = buildWhatsNewDigest(releases, base, version, fromOther);
  if (digest && (fromOther || digest.highlights.length > 0)) return digest;
  markSeen();
  return null;
}

export function storeSeen(storage: Pick<Storage, "setItem"> | null, appId: string, version: string): void {
  try {
    storage?.setItem(lastSeenKey(appId), version);
  } catch {
    // ignored
  }
}

// The manual "show": this version's release, else the newest in the list.
export function manualDigest(releases: Release[], version: string): Digest | null {
  return releaseDigest(releases, version) ?? (releases[0] ? releaseDigest(releases, releases[0].version) : null);
}
