// The page side of the window shell's benchmarks: loops of calls timed here,
// the snapshots it gets, and the parse of the same bytes alone.
const bridge = window.__NORV__;
const handlers = window.webkit.messageHandlers;

const bench = {
  snapshots: 0,
  lastSnapshot: null,
  // Set by the benchmark: each parsed snapshot is told to it at once.
  notify: false,
  text: "",

  // `count` calls of `command` through the bridge, one after the other; the
  // milliseconds they took together (performance.now() counts whole
  // milliseconds here, so the benchmark times each call by when it arrives).
  async invokeTimes(command, count) {
    const start = performance.now();
    for (let i = 0; i < count; ++i) await bridge.invoke(command, {});
    return performance.now() - start;
  },

  // The same through a bare script message handler that answers at once.
  async echoTimes(command, count) {
    const start = performance.now();
    for (let i = 0; i < count; ++i) await handlers.benchEcho.postMessage({ command, args: "{}" });
    return performance.now() - start;
  },

  // The milliseconds of one JSON.parse of bench.text, `count` times, each
  // the mean of a batch of `batch` parses (a batch outlasts the clock's
  // whole milliseconds).
  parseTimes(count, batch) {
    const times = new Array(count);
    for (let i = 0; i < count; ++i) {
      const start = performance.now();
      for (let j = 0; j < batch; ++j) {
        if (JSON.parse(bench.text) === null) throw new Error("no snapshot");
      }
      times[i] = (performance.now() - start) / batch;
    }
    return times;
  },
};
window.bench = bench;

bridge.listen("norv://snapshot", (e) => {
  bench.snapshots += 1;
  bench.lastSnapshot = e.payload;
  if (bench.notify) handlers.benchParsed.postMessage(bench.snapshots);
});
// A small event, for the time an event takes to arrive whatever its size.
bridge.listen("bench://ping", () => {
  if (bench.notify) handlers.benchParsed.postMessage(0);
});
