// The help pane's system line and the feedback form's rules.
import { fillNamed } from "../i18n/fill";

const platformNames: Record<string, string> = { linux: "Linux", macos: "macOS", windows: "Windows" };

export function systemLine(snapshot: Record<string, unknown> | null | undefined): string {
  if (!snapshot) return "norv";
  const capabilities = (snapshot.capabilities ?? {}) as { platform?: string; session?: string | null };
  const platform = capabilities.platform ?? "linux";
  let line = `norv ${String(snapshot.appVersion ?? "")} · ${platformNames[platform] ?? platform}`;
  if (capabilities.session) line += ` (${capabilities.session})`;
  return line;
}

export const messageLimit = 8000;
export const emailLimit = 254;
export type FeedbackKind = "bug" | "idea" | "other";
export type FeedbackProblem = "empty" | "tooLong" | "email" | null;

export function feedbackProblem(message: string, email: string): FeedbackProblem {
  const text = message.trim();
  if (text === "") return "empty";
  if (text.length > messageLimit) return "tooLong";
  const address = email.trim();
  if (address !== "" && (address.length > emailLimit || !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(address))) return "email";
  return null;
}

export const feedbackAddress = "feedback@norv.app";
export const communityPage = "https://community.norv.app";
export const roadmapPage = "https://norv.app/roadmap";

export function feedbackMail(message: string, system: string | null, subjectTemplate: string): string {
  let body = message.trim();
  if (system !== null) body += `\n\n--\n${system}`;
  const subject = fillNamed(subjectTemplate, { app: "norv" });
  return `mailto:${feedbackAddress}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}
