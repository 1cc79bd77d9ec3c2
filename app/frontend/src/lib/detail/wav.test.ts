import { describe, expect, it } from "vitest";
import { decodeSamples, isWavLike, loudnessBars, normalise, parseHeader, RangeFile, readRanges, readWhole, type Fetcher } from "./wav";

function wav(options: { samples: number[]; format?: number; bits?: number; dataSize?: number; extensible?: boolean; pad?: number }): Uint8Array {
  const bits = options.bits ?? 16;
  const bytesPer = bits / 8;
  const fmtSize = options.extensible ? 40 : 16;
  const pad = options.pad ?? 0;
  const dataStart = 12 + 8 + fmtSize + (pad > 0 ? 8 + pad : 0) + 8;
  const bytes = new Uint8Array(dataStart + options.samples.length * bytesPer);
  const view = new DataView(bytes.buffer);
  const text = (at: number, value: string) => [...value].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  text(8, "WAVE");
  let at = 12;
  if (pad > 0) {
    text(at, "LIST");
    view.setUint32(at + 4, pad, true);
    at += 8 + pad;
  }
  text(at, "fmt ");
  view.setUint32(at + 4, fmtSize, true);
  view.setUint16(at + 8, options.extensible ? 65534 : (options.format ?? 1), true);
  view.setUint16(at + 10, 1, true);
  view.setUint32(at + 12, 1000, true);
  view.setUint16(at + 20, bytesPer, true);
  view.setUint16(at + 22, bits, true);
  if (options.extensible) view.setUint16(at + 8 + 24, options.format ?? 1, true);
  at += 8 + fmtSize;
  text(at, "data");
  view.setUint32(at + 4, options.dataSize ?? options.samples.length * bytesPer, true);
  at += 8;
  options.samples.forEach((s, i) => {
    if ((options.format ?? 1) === 3) view.setFloat32(at + i * 4, s, true);
    else view.setInt16(at + i * 2, Math.round(s * 32767), true);
  });
  return bytes;
}

// A loopback-like file server that answers ranges and records them.
function server(file: Uint8Array, ranges = true) {
  const asked: string[] = [];
  const fetcher: Fetcher = async (_url, init) => {
    const range = (init?.headers as Record<string, string> | undefined)?.Range;
    asked.push(range ?? "whole");
    if (!ranges || !range) return new Response(file.slice(), { status: 200 });
    const [from, to] = range.replace("bytes=", "").split("-").map(Number) as [number, number];
    const body = file.slice(from, Math.min(to + 1, file.length));
    return new Response(body, { status: 206, headers: { "Content-Range": `bytes ${from}-${from + body.length - 1}/${file.length}` } });
  };
  return { asked, fetcher };
}

describe("WAV reading", () => {
  it("a data chunk of size 0 runs to the end of the file", () => {
    const parsed = parseHeader(wav({ samples: [0.5, -0.5, 0.25], dataSize: 0 }), 50);
    expect(parsed && "header" in parsed && parsed.header.dataSize).toBe(6);
  });

  it("an extensible file with 32-bit floats is read as floats", async () => {
    const file = wav({ samples: [0.5, -0.25], format: 3, bits: 32, extensible: true });
    const decoded = await readWhole(await RangeFile.open("x.wav", server(file).fetcher));
    expect([...decoded!.samples]).toEqual([0.5, -0.25]);
  });

  it.each([
    ["no RIFF marker", (b: Uint8Array) => b.set([0x58], 0)],
    ["a data chunk before fmt", (b: Uint8Array) => b.set([...new TextEncoder().encode("data")], 12)],
  ])("%s is not readable", (_, spoil) => {
    const bytes = wav({ samples: [0] });
    spoil(bytes);
    expect(parseHeader(bytes, bytes.length)).toBeNull();
    expect(parseHeader(new Uint8Array(8), 8)).toBeNull();
  });

  it("decodes 8 and 24 bit samples", () => {
    const header = { format: 1, channels: 1, rate: 1, blockAlign: 1, bits: 8, dataOffset: 0, dataSize: 2 };
    expect([...decodeSamples(new Uint8Array([128, 192]), header)]).toEqual([0, 0.5]);
    const deep = { ...header, blockAlign: 3, bits: 24 };
    expect([...decodeSamples(new Uint8Array([0, 0, 0xc0]), deep)]).toEqual([-0.5]);
  });

  it("a passage of a long track reads the header and only the passage's bytes", async () => {
    const samples = Array.from({ length: 200_000 }, (_, i) => (i % 100) / 200);
    const file = wav({ samples });
    const { asked, fetcher } = server(file);
    const decoded = await readRanges(await RangeFile.open("/t.wav", fetcher), [{ start: 100_000, end: 101_000 }]);
    expect(decoded!.samples.length).toBe(1000);
    expect(decoded!.samples[0]).toBeCloseTo(0, 3);
    expect(asked).toEqual(["bytes=0-65535", `bytes=${44 + 200_000}-${44 + 202_000 - 1}`]);
  });

  it("a header past the first 64 KiB is read again further", async () => {
    const file = wav({ samples: [0.5, 0.5], pad: 70_000 });
    const { asked, fetcher } = server(file);
    const decoded = await readWhole(await RangeFile.open("/t.wav", fetcher));
    expect(decoded!.samples.length).toBe(2);
    expect(asked.length).toBeGreaterThanOrEqual(2);
  });

  it("a server that ignores ranges still plays a passage, cut from the whole body", async () => {
    const file = wav({ samples: Array.from({ length: 5000 }, (_, i) => i / 10000) });
    const decoded = await readRanges(await RangeFile.open("/t.wav", server(file, false).fetcher), [{ start: 1000, end: 1002 }]);
    expect([...decoded!.samples].map((s) => Math.round(s * 10000))).toEqual([1000, 1001]);
  });

  it("a failing server fails the read", async () => {
    await expect(RangeFile.open("/t.wav", async () => new Response("", { status: 404 }))).rejects.toThrow("HTTP 404");
  });
});

describe("loudness", () => {
  it("a silent clip is left as it is, a quiet one raised, never above full scale", () => {
    expect([...normalise(new Float32Array([0.0004, -0.0004]))]).toEqual([new Float32Array([0.0004])[0], new Float32Array([-0.0004])[0]]);
    const raised = normalise(new Float32Array([0.01, -0.01, 0.01, -0.01]));
    expect(raised[0]).toBeCloseTo(0.08, 5);
    expect(Math.max(...normalise(new Float32Array([0.9, 0.01, 0.01, 0.01])))).toBeLessThanOrEqual(0.97 + 1e-6);
  });

  it("bars are the chunks' loudness scaled to the loudest", () => {
    const bars = loudnessBars(new Float32Array([0, 0, 0.5, 0.5, 1, 1, 9]), 3);
    expect(bars.map((b) => Number(b.toFixed(2)))).toEqual([0.18, 0.59, 1]);
  });

  it.each([
    ["/a/me.WAV", true], ["/a/me.wav?x=1", true], ["blob:abc", true], ["data:audio/wav;base64,", true], ["/a/clip.m4a", false],
  ])("%s is WAV-like: %s", (path, expected) => expect(isWavLike(path)).toBe(expected));
});
