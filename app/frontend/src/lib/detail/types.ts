// The records of one meeting's detail as the program sends them.
export interface Word {
  text?: string;
  startMs: number;
  endMs: number;
  [key: string]: unknown;
}

export interface Segment {
  id: number;
  meetingId: number;
  speakerLabel: string;
  startMs: number;
  endMs: number;
  text: string;
  confidence?: number | null;
  words?: Word[] | null;
}

export interface Speaker {
  id: number;
  meetingId?: number;
  label: string;
  displayName: string;
  personId: number | null;
  clipPath: string | null;
}

export interface ActionItem {
  id: number;
  meetingId?: number | null;
  kind: "task" | "decision" | string;
  text: string;
  assignee?: string | null;
  done: boolean;
  sourceQuote?: string | null;
  transcriptOffsetMs?: number | null;
}

export interface Screenshot {
  id: number;
  meetingId?: number;
  timestampMs: number;
  relativePath: string;
}

export interface ContextItem {
  id: number;
  meetingId?: number;
  kind: "text" | "link" | "file" | "chat" | string;
  timestampMs: number;
  source?: string | null;
  sender?: string | null;
  externalId?: string | null;
  text?: string | null;
  linkUrl?: string | null;
  relativePath?: string | null;
}

export interface MeetingRecord {
  id: number;
  kind?: string;
  title: string;
  startedAt: string;
  durationSeconds?: number | null;
  appSource?: string | null;
  attendees?: string[] | null;
  template?: string | null;
  templateId?: string | null;
  language?: string | null;
  status?: string;
  processingStage?: string | null;
  processingError?: string | null;
  attemptedTranscriptionEngine?: string | null;
  interTrackOffsetMs?: number | null;
  seededSpeakerNames?: string[] | null;
}

export interface SuiteLink {
  projectId?: string | null;
  projectName?: string | null;
  firmName?: string | null;
  trackedEntryCount?: number;
  trackedSeconds?: number;
  trackedEntryId?: string | null;
}

export interface MeetingDetail {
  meeting: MeetingRecord;
  summary: { markdown?: string | null } & Record<string, unknown> | null;
  actionItems: ActionItem[];
  segments: Segment[];
  speakers: Speaker[];
  screenshots: Screenshot[];
  contextItems: ContextItem[];
  recordingDirectory: string | null;
  hasAudio: boolean;
  meTrackPath?: string | null;
  othersTrackPath?: string | null;
  speakerTrackPaths?: Record<string, string> | null;
  canRediarize?: boolean;
  isSummaryStale?: boolean;
  brund?: SuiteLink | null;
  personIdsWithVoiceprint?: number[];
}

export interface Mark {
  id: number;
  kind: string;
  text: string;
  offsetMs: number;
}
