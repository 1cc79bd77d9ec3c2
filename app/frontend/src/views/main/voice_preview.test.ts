import { cleanup, render, screen, waitFor } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import VoicePreview from "./VoicePreview.svelte";

// A decoded clip of 3.2 s whose second half is loud.
const samples = new Float32Array(3200).map((_, index) => (index < 1600 ? 0.01 : 0.2));
const started: Array<{ value: number }> = [];
let ended: (() => void) | null = null;

class FakeOffline {
  decodeAudioData = vi.fn(async () => ({ duration: 3.2, getChannelData: () => samples }));
}
class FakeContext {
  state = "running";
  currentTime = 0;
  destination = {};
  resume = vi.fn(async () => {});
  close = vi.fn(async () => {});
  createGain() {
    const stage = { gain: { value: 1 }, connect: (next: unknown) => next };
    started.push(stage.gain as never);
    return stage;
  }
  createBufferSource() {
    const node = {
      buffer: null as unknown,
      onended: null as null | (() => void),
      connect: (next: unknown) => next,
      start: () => (ended = () => node.onended?.()),
      stop: () => {},
    };
    return node;
  }
}

beforeEach(() => {
  started.length = 0;
  ended = null;
  vi.stubGlobal("OfflineAudioContext", FakeOffline);
  vi.stubGlobal("AudioContext", FakeContext);
  vi.stubGlobal("fetch", vi.fn(async () => ({ arrayBuffer: async () => new ArrayBuffer(8) })));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

it("analyses the clip, plays it through a gain stage at the computed gain, and is ready again at the end", async () => {
  const user = userEvent.setup();
  render(VoicePreview, { path: "/clips/others_1.wav" });
  expect(fetch).toHaveBeenCalledWith("/clips/others_1.wav");
  await waitFor(() => expect(screen.getByText("0:03")).toBeTruthy());
  const bars = [...document.querySelectorAll<HTMLElement>("[data-testid=voice-preview] span[aria-hidden] > span")];
  const heights = bars.map((bar) => bar.style.height);
  // The chunk across the step is in between.
  expect([heights.length, new Set(heights.slice(0, 15)), new Set(heights.slice(16))]).toEqual([30, new Set(["4px"]), new Set(["18px"])]);
  await user.click(screen.getByRole("button", { name: "Play voice sample" }));
  // Float32 samples: the loudness is a hair off the exact figure.
  expect(started.length).toBe(1);
  expect(started[0]!.value).toBeCloseTo(0.12 / Math.sqrt((0.0001 + 0.04) / 2), 6);
  expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy();
  ended!();
  await waitFor(() => expect(screen.getByRole("button", { name: "Play voice sample" })).toBeTruthy());
});

it("keeps the placeholder bars and stays silent when the clip cannot be read", async () => {
  vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new Error("refused"))));
  render(VoicePreview, { path: "/clips/missing.wav" });
  await waitFor(() => expect(fetch).toHaveBeenCalled());
  const bars = [...document.querySelectorAll<HTMLElement>("[data-testid=voice-preview] span[aria-hidden] > span")];
  expect(new Set(bars.map((bar) => bar.style.height))).toEqual(new Set(["9px"]));
  expect(screen.getByText("0:00")).toBeTruthy();
});
