// The preview backend's demo data, built when the script loads.
export interface DemoMeeting {
  id: number;
  uuid: string;
  title: string;
  startedAt: string;
  endedAt: string;
  durationSeconds: number;
  appSource: string | null;
  language: string;
  summaryModel: string | null;
  status: string;
  processingStage: string | null;
  error: string | null;
  kind: string;
  templateId: string | null;
  attemptedTranscriptionEngine: string;
  interTrackOffsetMs: number;
}

// Local time of the day `daysAgo` days before `now`.
function at(now: Date, daysAgo: number, hours: number, minutes: number): Date {
  const day = new Date(now);
  day.setDate(day.getDate() - daysAgo);
  day.setHours(hours, minutes, 0, 0);
  return day;
}

export function demoMeetings(now: Date): DemoMeeting[] {
  const seeds: Array<[string, number, number, number, number, string | null, string | null]> = [
    ["Weekly product sync", 0, 9, 58, 32, null, null],
    ["Website relaunch kickoff", 1, 14, 0, 40, null, null],
    ["Client call", 4, 11, 0, 30, "sales", null],
    ["One-on-one", 12, 16, 0, 30, "one_on_one", null],
    ["Sprint retrospective", 48, 10, 0, 45, null, null],
  ];
  const meetings = seeds.map(([title, daysAgo, hours, minutes, length, templateId], index): DemoMeeting => {
    const start = at(now, daysAgo, hours, minutes);
    return {
      id: index + 1,
      uuid: `00000000-0000-4000-8000-${String(index + 1).padStart(12, "0")}`,
      title,
      startedAt: start.toISOString(),
      endedAt: new Date(start.getTime() + length * 60_000).toISOString(),
      durationSeconds: length * 60,
      appSource: "Zoom",
      language: "en",
      summaryModel: "qwen2.5:14b (Ollama)",
      status: "ready",
      processingStage: null,
      error: null,
      kind: "meeting",
      templateId,
      attemptedTranscriptionEngine: "parakeet",
      interTrackOffsetMs: 0,
    };
  });
  const first = meetings[0]!;
  const derived = (title: string, start: Date, changes: Partial<DemoMeeting>): DemoMeeting => ({
    ...first,
    id: meetings.length + 1,
    uuid: `00000000-0000-4000-8000-${String(meetings.length + 1).padStart(12, "0")}`,
    title,
    startedAt: start.toISOString(),
    endedAt: new Date(start.getTime() + first.durationSeconds * 1000).toISOString(),
    ...changes,
  });
  meetings.push(
    derived("Design Review", at(now, 0, 11, 30), { status: "processing", processingStage: "transcribing", summaryModel: null }),
  );
  meetings.push(
    derived("Partner sync", at(now, 2, 15, 0), {
      status: "failed",
      processingStage: "transcribing",
      error: "The local transcription model could not be loaded.",
    }),
  );
  const noteStart = at(now, 0, 8, 12);
  meetings.push(
    derived("Call the printer about the flyer proofs", noteStart, {
      kind: "note",
      appSource: null,
      durationSeconds: 14,
      endedAt: new Date(noteStart.getTime() + 14_000).toISOString(),
    }),
  );
  return meetings.sort((a, b) => b.startedAt.localeCompare(a.startedAt));
}
