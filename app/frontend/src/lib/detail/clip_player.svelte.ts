// Plays a whole clip or a list of passages of a long track inside the page.
// WAV files are read by range so that a passage never fetches the whole
// track; anything else goes through the web view's own decoding.
import { fileAddress } from "../commands";
import { tr } from "../i18n/translate.svelte";
import { isInShell } from "../shell";
import { isWavLike, loudnessBars, normalise, RangeFile, readRanges, readWhole, readHeader, type Decoded, type Fetcher } from "./wav";
import type { Range } from "./timeline";

let sharedContext: AudioContext | null = null;
function audioContext(): AudioContext {
  sharedContext ??= new AudioContext();
  return sharedContext;
}

const isAddress = (path: string) => /^(blob:|data:|https?:)/.test(path);

export function addressOf(path: string): string {
  return isAddress(path) ? path : fileAddress(path);
}

let fetcher: Fetcher = (url, init) => fetch(url, init);
// For tests: count or fake the requests.
export function setFetcher(next: Fetcher): void {
  fetcher = next;
}

async function decodeWhole(path: string): Promise<Decoded | null> {
  const address = addressOf(path);
  if (isWavLike(path)) {
    try {
      const decoded = await readWhole(await RangeFile.open(address, fetcher));
      if (decoded && decoded.samples.length > 0) return decoded;
    } catch {
      // The web view may still decode it.
    }
  }
  try {
    const answer = await fetcher(address);
    if (!answer.ok) return null;
    const buffer = await audioContext().decodeAudioData(await answer.arrayBuffer());
    return { samples: buffer.getChannelData(0), rate: buffer.sampleRate };
  } catch {
    return null;
  }
}

const bars = new Map<string, { bars: number[]; duration: number }>();
const trackChecks = new Map<string, Promise<boolean>>();

export async function loudnessOf(path: string, count = 30): Promise<{ bars: number[]; duration: number }> {
  const cached = bars.get(path);
  if (cached) return cached;
  const decoded = await decodeWhole(path);
  const result = decoded ? { bars: loudnessBars(decoded.samples, count), duration: decoded.samples.length / decoded.rate } : { bars: [], duration: 0 };
  bars.set(path, result);
  return result;
}

// Whether a track holds at least one whole sample frame.
export function trackHasAudio(path: string | null | undefined): Promise<boolean> {
  if (!path) return Promise.resolve(false);
  if (!isWavLike(path)) return Promise.resolve(true);
  let check = trackChecks.get(path);
  if (!check) {
    check = (async () => {
      try {
        const header = await readHeader(await RangeFile.open(addressOf(path), fetcher));
        return header !== null && header.dataSize >= Math.max(1, header.blockAlign);
      } catch {
        return false;
      }
    })();
    trackChecks.set(path, check);
  }
  return check;
}

export class ClipPlayer {
  playingPath = $state<string | null>(null);
  playingRangeID = $state<string | null>(null);
  progress = $state(0);
  // Set when nothing could play the file; cleared by the next play.
  failure = $state<string | null>(null);
  private generation = 0;
  private source: AudioBufferSourceNode | null = null;
  private element: HTMLAudioElement | null = null;
  private blobAddress: string | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;

  toggle(path: string): void {
    if (this.playingPath === path) this.stop();
    else void this.play(path);
  }

  async play(path: string): Promise<void> {
    this.stop();
    this.playingPath = path;
    const generation = this.generation;
    const decoded = await decodeWhole(path);
    if (generation !== this.generation) return;
    if (!decoded) return this.fail();
    await this.playBuffer(decoded, generation);
  }

  toggleRanges(path: string, ranges: readonly Range[], id: string): void {
    if (this.playingRangeID === id) this.stop();
    else void this.playRanges(path, ranges, id);
  }

  private async playRanges(path: string, ranges: readonly Range[], id: string): Promise<void> {
    this.stop();
    this.playingRangeID = id;
    const generation = this.generation;
    if (isWavLike(path)) {
      let decoded: Decoded | null = null;
      try {
        decoded = await readRanges(await RangeFile.open(addressOf(path), fetcher), ranges);
      } catch {
        decoded = null;
      }
      if (generation !== this.generation) return;
      if (decoded) return this.playBuffer(decoded, generation);
    }
    await this.playElement(path, ranges, generation);
  }

  // The shell's web view plays no file of the asset scheme in an audio
  // element, only a blob of its bytes. A WAV file its own reader could not
  // read is not fetched whole for that: it is refused.
  private async elementAddress(path: string, generation: number): Promise<string | null> {
    const address = addressOf(path);
    if (!isInShell() || isAddress(path)) return address;
    if (isWavLike(path)) return null;
    try {
      const answer = await fetcher(address);
      if (!answer.ok) return null;
      const blob = await answer.blob();
      if (generation !== this.generation) return null;
      this.blobAddress = URL.createObjectURL(blob);
      return this.blobAddress;
    } catch {
      return null;
    }
  }

  stop(): void {
    this.generation++;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    if (this.source) {
      this.source.onended = null;
      try {
        this.source.stop();
      } catch {
        // It had not started.
      }
      this.source.disconnect();
      this.source = null;
    }
    if (this.element) {
      this.element.pause();
      this.element.removeAttribute("src");
      this.element = null;
    }
    if (this.blobAddress !== null) URL.revokeObjectURL(this.blobAddress);
    this.blobAddress = null;
    this.playingPath = null;
    this.playingRangeID = null;
    this.progress = 0;
    this.failure = null;
  }

  private fail(): void {
    this.stop();
    this.failure = tr("This audio can't be played.");
  }

  private async playBuffer(decoded: Decoded, generation: number): Promise<void> {
    if (generation !== this.generation) return;
    if (decoded.samples.length === 0) return this.stop();
    const context = audioContext();
    const samples = normalise(decoded.samples);
    const buffer = context.createBuffer(1, samples.length, decoded.rate);
    buffer.copyToChannel(samples as Float32Array<ArrayBuffer>, 0);
    try {
      await context.resume();
    } catch {
      // Plays once the context runs.
    }
    if (generation !== this.generation) return;
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    this.source = source;
    const began = context.currentTime;
    source.onended = () => {
      if (generation === this.generation) this.stop();
    };
    source.start();
    this.timer = setInterval(() => {
      this.progress = Math.min(1, (context.currentTime - began) / buffer.duration);
    }, 33);
  }

  private async playElement(path: string, ranges: readonly Range[], generation: number): Promise<void> {
    const kept = ranges.filter((range) => range.end > range.start);
    if (kept.length === 0) return this.stop();
    const total = kept.reduce((sum, range) => sum + (range.end - range.start), 0);
    const address = await this.elementAddress(path, generation);
    if (generation !== this.generation) return;
    if (address === null) return this.fail();
    const element = new Audio(address);
    element.preload = "auto";
    this.element = element;
    let current = 0;
    let played = 0;
    element.onloadedmetadata = () => {
      if (generation !== this.generation) return;
      element.currentTime = kept[0]!.start / 1000;
      element.play().catch(() => generation === this.generation && this.fail());
    };
    element.onerror = () => generation === this.generation && this.fail();
    element.onended = () => generation === this.generation && this.stop();
    this.timer = setInterval(() => {
      const range = kept[current]!;
      const position = element.currentTime * 1000;
      if (position >= range.end) {
        played += range.end - range.start;
        current++;
        if (current >= kept.length) return this.stop();
        element.currentTime = kept[current]!.start / 1000;
        return;
      }
      this.progress = Math.min(1, (played + Math.max(0, position - range.start)) / total);
    }, 33);
  }
}
