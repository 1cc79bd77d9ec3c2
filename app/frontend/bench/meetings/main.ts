// Mounts the meetings list over a snapshot of 10,000 meetings and reports,
// in the page's own clock, the first render up to the next frame and the
// time from each click or key to the frame that shows its rows.
import { flushSync, mount } from "svelte";
import "../../src/app.css";
import { appStore, type Snapshot } from "../../src/lib/stores/app.svelte";
import MeetingsList from "../../src/views/main/MeetingsList.svelte";

const timings = { firstRender: 0, actions: [] as number[] };
(window as unknown as { timings: typeof timings }).timings = timings;

const count = 10_000;
const now = Date.now();
const meetings = Array.from({ length: count }, (_, index) => ({
  id: index + 1,
  uuid: `m-${index + 1}`,
  title: `${["Roadmap", "Client call", "Standup", "Review"][index % 4]} ${index + 1}`,
  kind: "meeting",
  status: index % 97 === 0 ? "failed" : "ready",
  startedAt: new Date(now - index * 3_600_000).toISOString(),
  durationSeconds: 1800,
  appSource: null,
}));
const ref = (meeting: (typeof meetings)[number]) => ({ id: meeting.id, title: meeting.title, date: meeting.startedAt });
const snapshot: Snapshot = {
  recording: { state: "idle", startedAt: null },
  settings: { uiLanguage: "en" },
  meetings,
  projectTree: {
    inbox: meetings.filter((meeting) => meeting.id % 3 === 0).map(ref),
    firms: [
      { id: "f1", name: "Northwind", color: "#C2A05A", projects: [{ id: "p1", name: "Web", meetings: meetings.filter((m) => m.id % 3 === 1).map(ref) }] },
      { id: "f2", name: "Contoso", color: "#6FA8A0", projects: [{ id: "p2", name: "Support", meetings: meetings.filter((m) => m.id % 3 === 2).map(ref) }] },
    ],
  },
};
appStore.apply(snapshot);

const mark = () => {
  const pressed = performance.now();
  requestAnimationFrame(() => {
    document.body.offsetHeight;
    timings.actions.push(performance.now() - pressed);
  });
};
document.addEventListener("click", mark, true);
document.addEventListener("keydown", mark, true);

const start = performance.now();
mount(MeetingsList, { target: document.getElementById("app")!, props: { kind: "meeting" } });
flushSync();
document.body.offsetHeight;
requestAnimationFrame(() => {
  timings.firstRender = performance.now() - start;
  document.body.dataset.ready = "";
});
