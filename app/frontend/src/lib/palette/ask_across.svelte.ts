// The page "Ask norv": example questions drawn from the snapshot, and the
// thread of questions asked across all meetings.
import { api, reportError } from "../commands";
import { tr } from "../i18n/translate.svelte";

export interface MeetingHit {
  meetingId: number;
  meetingTitle: string;
  meetingDate?: string | null;
  speaker?: string | null;
  startMs?: number | null;
  snippet: string;
}

export interface AcrossTurn {
  id: number;
  question: string;
  answer: string | null;
  sources: MeetingHit[];
}

interface MeetingLike {
  title?: string;
  status?: string;
}
interface PersonLike {
  name?: string;
}

// "Me" in any case, but an accented "Mé" is somebody else.
const isMe = (name: string) => name.toLowerCase() === "me";

export function exampleQuestions(meetings: readonly unknown[], people: readonly unknown[]): string[] {
  const ready = (meetings as MeetingLike[]).filter((meeting) => meeting?.status === "ready");
  const chips: string[] = [];
  const first = ready[0]?.title;
  if (typeof first === "string" && first !== "") chips.push(tr("Summarize “%@”", first));
  const person = (people as PersonLike[])
    .map((entry) => (typeof entry?.name === "string" ? entry.name.trim() : ""))
    .find((name) => name !== "" && !isMe(name) && !name.startsWith("Speaker"));
  if (person) chips.push(tr("What did I last discuss with %@?", person));
  chips.push(tr("What action items are still open?"));
  chips.push(ready.length >= 3 ? tr("What were the recurring themes across my recent meetings?") : tr("What were the key decisions recently?"));
  return chips.slice(0, 4);
}

// The thread and its one running question.
export class AcrossThread {
  turns = $state<AcrossTurn[]>([]);
  running = $state(false);
  private nextId = 1;

  clear(): void {
    this.turns = [];
  }

  // False when nothing was asked (empty text, or a question still runs).
  async ask(text: string): Promise<boolean> {
    const question = text.trim();
    if (question === "" || this.running) return false;
    const history = this.turns
      .filter((turn) => turn.answer !== null)
      .map((turn) => ({ question: turn.question, answer: turn.answer! }));
    const id = this.nextId++;
    this.turns = [...this.turns, { id, question, answer: null, sources: [] }];
    this.running = true;
    try {
      const reply = (await api.askAcross(question, history)) as { answer?: string; sources?: MeetingHit[] } | null;
      this.turns = this.turns.map((turn) =>
        turn.id === id ? { ...turn, answer: reply?.answer ?? "", sources: reply?.sources ?? [] } : turn,
      );
    } catch (error) {
      this.turns = this.turns.filter((turn) => turn.id !== id);
      reportError(error);
    } finally {
      this.running = false;
    }
    return true;
  }
}
