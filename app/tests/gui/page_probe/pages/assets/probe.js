// Reports the first snapshot this page got parsed, through one call of a
// command every window may make.
const bridge = window.__NORV__;
let seen = false;
bridge.listen("norv://snapshot", (event) => {
  if (seen) return;
  seen = true;
  bridge.invoke("get_snapshot", { appVersion: event.payload.appVersion });
});
