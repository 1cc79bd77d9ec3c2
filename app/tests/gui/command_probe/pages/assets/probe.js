// Once the first snapshot came, makes a few calls of norv's commands and
// reports how each one settled, as this page saw it, in the arguments of
// one more call (whose extra key the command ignores).
const bridge = window.__NORV__;
const calls = [
  ["get_permissions", {}],
  ["calendar_connected", { unused: [1, 2] }],
  ["get_meeting_detail", {}],
  ["get_meeting_detail", { meetingId: 424242 }],
  ["rename_meeting", { meetingId: "7", title: "x" }],
  ["Get_snapshot", {}],
  ["open_external", { target: " https://example.org" }],
  ["set_secret", { kind: "OpenAI", value: "sk-1" }],
  ["preview_retention", { audioRetentionDays: 0, audioMaxGigabytes: 0, dictationRetentionDays: 0 }],
  ["add_finished_meeting_context_text", { meetingId: 424242, text: "agenda" }],
];
let started = false;
bridge.listen("norv://snapshot", async () => {
  if (started) return;
  started = true;
  const report = [];
  for (const [name, args] of calls) {
    try {
      report.push({ name, value: await bridge.invoke(name, args) });
    } catch (error) {
      report.push({ name, error });
    }
  }
  bridge.invoke("get_snapshot", { report });
});
