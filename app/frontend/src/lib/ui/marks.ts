// The suite's programs, their display names and the motion states each mark has.
export type SuiteApp = "norv" | "wesk" | "quav" | "sorle";

export const appNames: Record<SuiteApp, string> = { norv: "norv", wesk: "Wesk", quav: "Quav", sorle: "sorle" };

export const appMotions = {
  norv: ["idle", "recording", "transcribing", "summarizing"],
  wesk: ["idle", "reminder", "now"],
  quav: ["idle", "connecting", "ringing", "call", "muted", "off"],
  sorle: [],
} as const satisfies Record<SuiteApp, readonly string[]>;

export type AppMotion = (typeof appMotions)[SuiteApp][number] | "none";

// A state the program does not have leaves its mark still.
export function effectiveMotion(app: SuiteApp, motion: string | undefined): AppMotion {
  return (appMotions[app] as readonly string[]).includes(motion ?? "") ? (motion as AppMotion) : "none";
}
