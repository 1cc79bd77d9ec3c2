// The preview's generated audio: 16 kHz mono 16-bit PCM WAV with a
// voice-like tone while someone talks and a faint hum in between, so the
// players and waveforms have something real to show.
export const sampleRate = 16_000;

export interface Utterance {
  speakerLabel: string;
  startMs: number;
  endMs: number;
}

const pitches: Record<string, number> = { me: 175, others_1: 118, others_2: 215 };

export function speakerPitch(label: string): number {
  return pitches[label] ?? 150;
}

// One sample of a speaker's voice at `t` seconds into the utterance.
function voice(t: number, pitch: number): number {
  const vibrato = 1 + 0.025 * Math.sin(2 * Math.PI * 3 * t);
  let tone = 0;
  for (let k = 1; k <= 5; ++k) tone += Math.sin(2 * Math.PI * pitch * vibrato * k * t) / Math.pow(k, 1.3);
  const syllables = 0.5 + 0.5 * Math.sin(2 * Math.PI * 4.2 * t);
  const phrase = 0.6 + 0.4 * Math.sin(2 * Math.PI * 0.6 * t);
  return 0.22 * tone * syllables * phrase;
}

export function samplesOf(durationMs: number, utterances: readonly Utterance[]): Float32Array {
  const count = Math.round((durationMs * sampleRate) / 1000);
  const samples = new Float32Array(count);
  for (let i = 0; i < count; ++i) samples[i] = 0.002 * Math.sin((2 * Math.PI * 50 * i) / sampleRate);
  for (const utterance of utterances) {
    const pitch = speakerPitch(utterance.speakerLabel);
    const first = Math.max(0, Math.round((utterance.startMs * sampleRate) / 1000));
    const last = Math.min(count, Math.round((utterance.endMs * sampleRate) / 1000));
    for (let i = first; i < last; ++i) samples[i] = voice((i - first) / sampleRate, pitch);
  }
  return samples;
}

export function wavBytes(samples: Float32Array): Uint8Array {
  const bytes = new Uint8Array(44 + samples.length * 2);
  const view = new DataView(bytes.buffer);
  const text = (at: number, value: string) => [...value].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  view.setUint32(4, 36 + samples.length * 2, true);
  text(8, "WAVE");
  text(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  text(36, "data");
  view.setUint32(40, samples.length * 2, true);
  samples.forEach((sample, i) => {
    const clipped = Math.max(-1, Math.min(1, sample));
    view.setInt16(44 + i * 2, Math.round(clipped * 32767), true);
  });
  return bytes;
}
