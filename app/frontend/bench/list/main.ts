// Mounts a list of 10,000 rows and reports, in the page's own clock, how
// long the first render took up to the next frame; each filter keystroke
// records the time from the key to the frame that shows its rows.
import { flushSync, mount } from "svelte";
import "../../src/app.css";
import ListBench from "./ListBench.svelte";

const timings = { firstRender: 0, keystrokes: [] as number[] };
(window as unknown as { timings: typeof timings }).timings = timings;

const frame = () => new Promise<number>((resolve) => requestAnimationFrame(() => resolve(performance.now())));

const start = performance.now();
mount(ListBench, {
  target: document.getElementById("app")!,
  props: {
    onkey: () => {
      const pressed = performance.now();
      requestAnimationFrame(() => {
        // Layout of the new rows happens before this frame paints.
        document.body.offsetHeight;
        timings.keystrokes.push(performance.now() - pressed);
      });
    },
  },
});
flushSync();
document.body.offsetHeight;
void frame().then((at) => {
  timings.firstRender = at - start;
  document.body.dataset.ready = "";
});
