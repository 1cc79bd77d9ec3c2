// What the tests read back: the events this page got, the policy's refusals
// and its own first call.
const probe = { events: [], violations: [], inlineRan: false, evalRan: false, evalError: "" };
window.probe = probe;
document.addEventListener("securitypolicyviolation", (e) => probe.violations.push(e.violatedDirective));
const bridge = window.__NORV__;
bridge.listen("test://tick", (e) => probe.events.push(e.payload));
bridge.listen("norv://snapshot", (e) => probe.events.push({ snapshot: e.payload }));
try {
  eval("probe.evalRan = true");
} catch (error) {
  probe.evalError = error.name;
}
const inline = document.createElement("script");
inline.textContent = "window.probe.inlineRan = true";
document.head.appendChild(inline);
bridge.invoke("loaded", {
  label: bridge.label,
  marker: window.__NORV_IN_SHELL__ === true,
  labelGlobal: window.__NORV_WINDOW_LABEL__,
  rounded: window.__NORV_ROUNDED_WINDOW__ === true,
});
