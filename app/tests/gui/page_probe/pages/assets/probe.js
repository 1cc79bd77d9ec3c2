// Reports the first snapshot this page got parsed, through one call of a
// command every window may make; after it, each change of the meeting list
// (the fields a person sees of every meeting) or of the meeting being
// processed, and every navigation request, through the same command, so a
// test can follow the program's state.
const bridge = window.__NORV__;
let seen = false;
let lastMeetings = null;
bridge.listen("norv://snapshot", (event) => {
  if (!seen) {
    seen = true;
    bridge.invoke("get_snapshot", { appVersion: event.payload.appVersion });
  }
  const meetings = (event.payload.meetings || []).map((m) => ({
    id: m.id,
    status: m.status,
    processingStage: m.processingStage,
    processingError: m.processingError,
    recordingPath: m.recordingPath,
  }));
  const processing = {
    meetingId: event.payload.processingMeetingId,
    stage: event.payload.processingStage,
  };
  const text = JSON.stringify([meetings, processing]);
  if (text === lastMeetings) return;
  lastMeetings = text;
  bridge.invoke("get_snapshot", { meetings, processing });
});
bridge.listen("norv://navigate", (event) => {
  bridge.invoke("get_snapshot", { navigate: event.payload });
});
