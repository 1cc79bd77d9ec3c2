// Tells the program that started it when its first message was handled.
// Inside norv: once the first snapshot has reached this page parsed, it
// calls one command with the number of meetings the snapshot held. In the
// bare web view (no bridge): it posts its one message at once.
const bridge = window.__NORV__;
if (bridge) {
  let seen = false;
  bridge.listen("norv://snapshot", (event) => {
    if (seen) return;
    seen = true;
    const meetings = Array.isArray(event.payload.meetings) ? event.payload.meetings.length : -1;
    bridge.invoke("get_snapshot", { meetings });
  });
} else {
  window.webkit.messageHandlers.norv.postMessage(JSON.stringify({ meetings: 0 }));
}
