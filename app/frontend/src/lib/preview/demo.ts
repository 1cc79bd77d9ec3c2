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

export interface DemoWord {
  text: string;
  startMs: number;
  endMs: number;
  confidence: number | null;
}

export interface DemoSegment {
  id: number;
  meetingId: number;
  speakerLabel: string;
  startMs: number;
  endMs: number;
  text: string;
  confidence: number | null;
  words: DemoWord[] | null;
}

// Lines of the demo meetings by meeting id: speaker label and text.
const demoLines: Record<number, Array<[string, string]>> = {
  1: [
    ["me", "Good morning, let's go through the roadmap for the next release."],
    ["others_1", "The export feature is done, we only need to finish the review."],
    ["others_2", "I still see two open bugs in the calendar sync."],
    ["me", "Can you take the calendar bugs this week?"],
    ["others_2", "Yes, I will have them fixed by Thursday."],
    ["others_1", "Then I will prepare the release notes in parallel."],
    ["me", "Good. What about the onboarding changes?"],
    ["others_1", "Design is waiting for feedback from the customer."],
    ["me", "I will follow up with them today."],
  ],
  2: [
    ["me", "Welcome to the kickoff of the website relaunch."],
    ["others_1", "We want the new site live before the trade fair."],
    ["me", "Then we need the content by the end of next month."],
    ["others_1", "Our marketing team will deliver the texts."],
    ["me", "I will send a timeline by Friday."],
    ["others_1", "Perfect, thank you."],
  ],
  3: [
    ["me", "Thanks for taking the time today."],
    ["others_1", "We are interested in the yearly plan for our team."],
    ["me", "I will send you an offer with the team discount."],
  ],
  4: [
    ["me", "How did the last two weeks go for you?"],
    ["others_1", "Good, but the workload on the support side is high."],
  ],
  5: [
    ["me", "What went well in this sprint?"],
    ["others_1", "The pairing sessions helped a lot."],
    ["others_2", "Deployments were slow again."],
  ],
};

export function demoSegments(meetingId: number, sourceLines = meetingId): DemoSegment[] {
  const lines = demoLines[sourceLines] ?? [];
  let at = 0;
  return lines.map(([speakerLabel, text], index) => {
    const length = Math.max(4000, 60 * text.length);
    const segment: DemoSegment = {
      id: meetingId * 1000 + index,
      meetingId,
      speakerLabel,
      startMs: at,
      endMs: at + length,
      text,
      confidence: 0.92,
      words: null,
    };
    at += length + 800;
    return segment;
  });
}

// Each word gets its share of the segment by characters (one more for the
// space) less 40 ms, at least 80 ms, with 40 ms between words.
export function wordTimings(segment: DemoSegment): DemoWord[] {
  const tokens = segment.text.split(/\s+/).filter((token) => token !== "");
  const total = tokens.reduce((sum, token) => sum + token.length + 1, 0);
  let at = segment.startMs;
  return tokens.map((text) => {
    const share = ((segment.endMs - segment.startMs) * (text.length + 1)) / total;
    const length = Math.max(80, Math.round(share - 40));
    const word = { text, startMs: at, endMs: at + length, confidence: 0.92 };
    at += length + 40;
    return word;
  });
}
