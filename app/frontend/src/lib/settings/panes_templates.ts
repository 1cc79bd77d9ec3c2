// The template editor's pure parts: fingerprints, records sent to norv,
// the meetings a test may run on and where a test run's transcript goes.
import { tr } from "../i18n/translate.svelte";

export interface SectionDraft {
  key: number;
  title: string;
  instruction: string;
}
export interface TemplateRecord {
  id: string;
  name: string;
  context: string;
  sections: Array<{ title: string; instruction: string }>;
}

// Exactly as typed: a changed blank is a change.
export function fingerprint(name: string, context: string, sections: readonly SectionDraft[]): string {
  return JSON.stringify([name, context, sections.map((section) => [section.title, section.instruction])]);
}

export function newTemplateId(uuid: () => string = () => crypto.randomUUID()): string {
  return "custom_" + uuid().slice(0, 8).toUpperCase();
}

// Sections without a heading stay on the page but are not sent.
export function templateRecord(id: string, name: string, context: string, sections: readonly SectionDraft[]): TemplateRecord {
  return {
    id,
    name,
    context,
    sections: sections
      .filter((section) => section.title.trim() !== "")
      .map((section) => ({ title: section.title, instruction: section.instruction })),
  };
}

export function moveItem<T>(items: readonly T[], from: number, to: number): T[] | null {
  if (from === to || to < 0 || to >= items.length || from < 0 || from >= items.length) return null;
  const moved = [...items];
  const [item] = moved.splice(from, 1);
  moved.splice(to, 0, item!);
  return moved;
}

type MeetingLike = { id?: unknown; kind?: unknown; status?: unknown; title?: unknown; startedAt?: unknown };

export function eligibleMeetings(meetings: readonly unknown[], locale: string) {
  return (meetings as MeetingLike[])
    .filter((meeting) => meeting.kind === "meeting" && meeting.status === "ready")
    .slice(0, 30)
    .map((meeting) => {
      const started = new Date(String(meeting.startedAt ?? ""));
      const date = Number.isNaN(started.getTime()) ? "" : started.toLocaleDateString(locale);
      return { value: String(meeting.id), label: `${String(meeting.title ?? "")} · ${date}` };
    });
}

const localHosts = ["localhost", "127.", "::1", "[::1]"];

// Who gets the transcript of a test run, when it leaves this computer.
export function testRunProvider(settings: Record<string, unknown>): string | null {
  switch (settings.backend) {
    case "cloud":
    case "claudeCode":
      return "Anthropic";
    case "codexCLI":
      return "OpenAI";
    case "openAICompatible": {
      const address = String(settings.openAICompatibleBaseURL ?? "");
      let host = address;
      try {
        host = new URL(address).hostname;
        if (host.includes(":")) host = `[${host.replace(/^\[|\]$/g, "")}]`;
      } catch {
        // not an address: the whole text names the server
      }
      if (localHosts.some((prefix) => host.startsWith(prefix))) return null;
      return tr("your own server (%@)", host);
    }
    default:
      return null;
  }
}
