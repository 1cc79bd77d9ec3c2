// Mounts the transcript view over a meeting of 20,000 segments and reports,
// in the page's own clock, the first render up to the next frame, the time
// from each key to the next frame, and the edit diff over the whole meeting.
import { flushSync, mount } from "svelte";
import "../../src/app.css";
import { editDiff } from "../../src/lib/detail/edit_diff";
import type { MeetingDetail, Segment } from "../../src/lib/detail/types";
import { appStore, type Snapshot } from "../../src/lib/stores/app.svelte";
import TranscriptView from "../../src/views/detail/TranscriptView.svelte";

const timings = { firstRender: 0, keys: [] as number[], diff: 0 };
(window as unknown as { timings: typeof timings }).timings = timings;

const count = 20_000;
const words = ["roadmap", "release", "export", "calendar", "customer", "review", "notes", "team", "Thursday", "onboarding"];
const segments: Segment[] = Array.from({ length: count }, (_, index) => ({
  id: index + 1,
  meetingId: 1,
  speakerLabel: Math.floor(index / 3) % 2 === 0 ? "me" : "others_1",
  startMs: index * 3000,
  endMs: index * 3000 + 2500,
  text: Array.from({ length: 12 }, (_, k) => words[(index + k) % words.length]).join(" ") + ".",
  confidence: 0.9,
  words: null,
}));
const detail: MeetingDetail = {
  meeting: { id: 1, title: "Long meeting", startedAt: new Date().toISOString(), status: "ready", interTrackOffsetMs: 0 },
  summary: null,
  actionItems: [],
  segments,
  speakers: [
    { id: 1, label: "me", displayName: "Me", personId: null, clipPath: null },
    { id: 2, label: "others_1", displayName: "Speaker 1", personId: null, clipPath: null },
  ],
  screenshots: [],
  contextItems: [],
  recordingDirectory: null,
  hasAudio: false,
};
appStore.apply({ recording: { state: "idle", startedAt: null }, settings: { uiLanguage: "en" }, meetings: [] } as Snapshot);

document.addEventListener(
  "keydown",
  () => {
    const pressed = performance.now();
    requestAnimationFrame(() => {
      document.body.offsetHeight;
      timings.keys.push(performance.now() - pressed);
    });
  },
  true,
);

const start = performance.now();
mount(TranscriptView, { target: document.getElementById("app")!, props: { detail } });
flushSync();
document.body.offsetHeight;
requestAnimationFrame(() => {
  timings.firstRender = performance.now() - start;
  const runs: Array<{ label: string; text: string }> = [];
  for (const segment of segments) {
    const last = runs.at(-1);
    if (last && last.label === segment.speakerLabel) last.text += " " + segment.text;
    else runs.push({ label: segment.speakerLabel, text: segment.text });
  }
  runs[3000]!.text = runs[3000]!.text.replace("roadmap", "Roadmap");
  const diffStart = performance.now();
  editDiff(segments, runs, 1);
  timings.diff = performance.now() - diffStart;
  document.body.dataset.ready = "";
});
