// Reading WAV files over HTTP range requests: the header, then only the
// bytes of the wanted passages, so a few seconds of a long meeting track
// cost a few small requests.
export type Fetcher = (url: string, init?: RequestInit) => Promise<Response>;

export const headBytes = 65_536;

export class RangeFile {
  private constructor(
    private readonly url: string,
    private readonly fetcher: Fetcher,
    readonly total: number,
    private readonly head: Uint8Array,
  ) {}

  static async open(url: string, fetcher: Fetcher = fetch): Promise<RangeFile> {
    const answer = await fetcher(url, { headers: { Range: `bytes=0-${headBytes - 1}` } });
    if (answer.status === 206) {
      const head = new Uint8Array(await answer.arrayBuffer());
      const range = answer.headers.get("Content-Range");
      const after = range ? Number.parseInt(range.slice(range.lastIndexOf("/") + 1), 10) : NaN;
      return new RangeFile(url, fetcher, Number.isFinite(after) ? after : head.length, head);
    }
    if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
    const whole = new Uint8Array(await answer.arrayBuffer());
    return new RangeFile(url, fetcher, whole.length, whole);
  }

  async read(from: number, to: number): Promise<Uint8Array> {
    const end = Math.min(to, this.total);
    if (end <= from) return new Uint8Array(0);
    if (end <= this.head.length) return this.head.slice(from, end);
    const parts: Uint8Array[] = [];
    let at = from;
    while (at < end) {
      const answer = await this.fetcher(this.url, { headers: { Range: `bytes=${at}-${end - 1}` } });
      if (answer.status === 200) {
        const whole = new Uint8Array(await answer.arrayBuffer());
        parts.push(whole.slice(at, end));
        break;
      }
      if (answer.status !== 206) throw new Error(`HTTP ${answer.status}`);
      const piece = new Uint8Array(await answer.arrayBuffer());
      if (piece.length === 0) break;
      parts.push(piece.slice(0, end - at));
      at += piece.length;
    }
    return join(parts);
  }
}

function join(parts: readonly Uint8Array[]): Uint8Array {
  if (parts.length === 1) return parts[0]!;
  const all = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  let at = 0;
  for (const part of parts) {
    all.set(part, at);
    at += part.length;
  }
  return all;
}

export interface WavHeader {
  format: number;
  channels: number;
  rate: number;
  blockAlign: number;
  bits: number;
  dataOffset: number;
  dataSize: number;
}

const text4 = (bytes: Uint8Array, at: number) => String.fromCharCode(bytes[at]!, bytes[at + 1]!, bytes[at + 2]!, bytes[at + 3]!);

type Parsed = { header: WavHeader } | { needs: number } | null;

// `total` is the file's length; the bytes may be only its start.
export function parseHeader(bytes: Uint8Array, total: number): Parsed {
  if (bytes.length < 12 || text4(bytes, 0) !== "RIFF" || text4(bytes, 8) !== "WAVE") return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 12;
  let fmt: Omit<WavHeader, "dataOffset" | "dataSize"> | null = null;
  for (let chunks = 0; chunks < 64; chunks++) {
    if (at + 8 > bytes.length) return at + 8 <= total ? { needs: at } : null;
    const id = text4(bytes, at);
    const size = view.getUint32(at + 4, true);
    if (id === "fmt ") {
      if (at + 8 + 16 > bytes.length) return { needs: at };
      let format = view.getUint16(at + 8, true);
      if (format === 65534 && size >= 40) {
        if (at + 8 + 26 > bytes.length) return { needs: at };
        format = view.getUint16(at + 8 + 24, true);
      }
      fmt = {
        format,
        channels: view.getUint16(at + 10, true),
        rate: view.getUint32(at + 12, true),
        blockAlign: view.getUint16(at + 20, true),
        bits: view.getUint16(at + 22, true),
      };
    } else if (id === "data") {
      if (!fmt) return null;
      const dataOffset = at + 8;
      const rest = total - dataOffset;
      const dataSize = size === 0 || size === 4294967295 || size > rest ? Math.max(0, rest) : size;
      return { header: { ...fmt, dataOffset, dataSize } };
    }
    at += 8 + size + (size % 2);
  }
  return null;
}

export async function readHeader(file: RangeFile): Promise<WavHeader | null> {
  let bytes = await file.read(0, headBytes);
  for (;;) {
    const parsed = parseHeader(bytes, file.total);
    if (!parsed) return null;
    if ("header" in parsed) return parsed.header;
    const wanted = parsed.needs + headBytes;
    if (wanted <= bytes.length || bytes.length >= file.total) return null;
    bytes = await file.read(0, wanted);
  }
}

// The first channel of each frame as floats.
export function decodeSamples(bytes: Uint8Array, header: WavHeader): Float32Array {
  const align = header.blockAlign;
  if (align <= 0) return new Float32Array(0);
  const frames = Math.floor(bytes.length / align);
  const out = new Float32Array(frames);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const bits = header.bits;
  for (let i = 0; i < frames; i++) {
    const at = i * align;
    let value = 0;
    if (header.format === 3) value = bits === 64 ? view.getFloat64(at, true) : view.getFloat32(at, true);
    else if (bits === 16) value = view.getInt16(at, true) / 32768;
    else if (bits === 24) {
      const raw = bytes[at]! | (bytes[at + 1]! << 8) | (bytes[at + 2]! << 16);
      value = ((raw << 8) >> 8) / 8388608;
    } else if (bits === 32) value = view.getInt32(at, true) / 2147483648;
    else if (bits === 8) value = (bytes[at]! - 128) / 128;
    out[i] = value;
  }
  return out;
}

export interface Decoded {
  samples: Float32Array;
  rate: number;
}

export async function readWhole(file: RangeFile): Promise<Decoded | null> {
  const header = await readHeader(file);
  if (!header || header.rate === 0 || header.blockAlign === 0) return null;
  const bytes = await file.read(header.dataOffset, header.dataOffset + header.dataSize);
  return { samples: decodeSamples(bytes, header), rate: header.rate };
}

export async function readRanges(file: RangeFile, ranges: readonly { start: number; end: number }[]): Promise<Decoded | null> {
  const header = await readHeader(file);
  if (!header || header.rate === 0 || header.blockAlign === 0) return null;
  const frameCount = Math.floor(header.dataSize / header.blockAlign);
  const pieces: Float32Array[] = [];
  for (const range of ranges) {
    const first = Math.max(0, Math.floor((range.start / 1000) * header.rate));
    const last = range.end === Number.MAX_SAFE_INTEGER ? frameCount : Math.min(frameCount, Math.floor((range.end / 1000) * header.rate));
    if (last <= first) continue;
    const from = header.dataOffset + first * header.blockAlign;
    pieces.push(decodeSamples(await file.read(from, header.dataOffset + last * header.blockAlign), header));
  }
  const length = pieces.reduce((sum, p) => sum + p.length, 0);
  if (length === 0) return null;
  const samples = new Float32Array(length);
  let at = 0;
  for (const piece of pieces) {
    samples.set(piece, at);
    at += piece.length;
  }
  return { samples, rate: header.rate };
}

// Brings quiet and loud clips to a similar loudness without clipping.
export function normalise(samples: Float32Array): Float32Array {
  let sum = 0;
  let peak = 0;
  for (const s of samples) {
    sum += s * s;
    peak = Math.max(peak, Math.abs(s));
  }
  const rms = samples.length > 0 ? Math.sqrt(sum / samples.length) : 0;
  const gain = rms <= 0.0005 || peak <= 0 ? 1 : Math.min(0.12 / rms, 0.97 / peak, 8);
  const out = new Float32Array(samples.length);
  for (let i = 0; i < samples.length; i++) out[i] = Math.max(-1, Math.min(1, samples[i]! * gain));
  return out;
}

export function loudnessBars(samples: Float32Array, count: number): number[] {
  if (samples.length === 0) return [];
  const size = Math.max(1, Math.floor(samples.length / count));
  const values: number[] = [];
  for (let chunk = 0; chunk < count && chunk * size < samples.length; chunk++) {
    const end = Math.min(samples.length, (chunk + 1) * size);
    let sum = 0;
    for (let i = chunk * size; i < end; i++) sum += samples[i]! * samples[i]!;
    values.push(Math.sqrt(sum / (end - chunk * size)));
  }
  const top = Math.max(...values);
  return values.map((v) => 0.18 + 0.82 * (top > 0 ? v / top : v));
}

export function isWavLike(path: string): boolean {
  const bare = path.split("?")[0]!;
  return /\.wav$/i.test(bare) || path.startsWith("blob:") || path.startsWith("data:audio/wav");
}
