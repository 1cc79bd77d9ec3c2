import { describe, expect, it } from "vitest";
import { samplesOf, sampleRate, speakerPitch, wavBytes } from "./demo_audio";

// The strongest frequency of a stretch, by correlation with a sine over a range.
function strongest(samples: Float32Array, from: number, to: number): number {
  let best = from;
  let bestPower = -1;
  for (let f = from; f <= to; ++f) {
    let re = 0;
    let im = 0;
    samples.forEach((s, i) => {
      re += s * Math.cos((2 * Math.PI * f * i) / sampleRate);
      im += s * Math.sin((2 * Math.PI * f * i) / sampleRate);
    });
    if (re * re + im * im > bestPower) [best, bestPower] = [f, re * re + im * im];
  }
  return best;
}

describe("the preview's demo audio", () => {
  it("is a 44-byte-header 16 kHz mono 16-bit WAV whose samples are clipped and scaled", () => {
    const bytes = wavBytes(Float32Array.from([0, 0.25, -0.25, 2, -2]));
    const view = new DataView(bytes.buffer);
    const text = (at: number) => String.fromCharCode(...bytes.slice(at, at + 4));
    expect([text(0), view.getUint32(4, true), text(8), text(12), view.getUint32(16, true)]).toEqual(["RIFF", 46, "WAVE", "fmt ", 16]);
    expect([view.getUint16(20, true), view.getUint16(22, true), view.getUint32(24, true), view.getUint32(28, true)]).toEqual([
      1, 1, 16_000, 32_000,
    ]);
    expect([view.getUint16(32, true), view.getUint16(34, true), text(36), view.getUint32(40, true)]).toEqual([2, 16, "data", 10]);
    expect([0, 1, 2, 3, 4].map((i) => view.getInt16(44 + i * 2, true))).toEqual([0, 8192, -8192, 32767, -32767]);
    expect(bytes.length).toBe(54);
  });

  it("speaks at the speaker's pitch and hums at 50 Hz in between", () => {
    const samples = samplesOf(1000, [{ speakerLabel: "others_1", startMs: 0, endMs: 500 }]);
    expect(samples.length).toBe(16_000);
    const speech = samples.slice(0, 4000);
    const quiet = samples.slice(8000);
    expect(Math.abs(strongest(speech, 100, 140) - speakerPitch("others_1"))).toBeLessThanOrEqual(2);
    // A 0.002 hum, within single precision.
    expect(Math.max(...quiet.map(Math.abs))).toBeCloseTo(0.002, 6);
    expect(strongest(quiet, 40, 60)).toBe(50);
    expect([speakerPitch("me"), speakerPitch("others_2"), speakerPitch("Guest")]).toEqual([175, 215, 150]);
  });
});
