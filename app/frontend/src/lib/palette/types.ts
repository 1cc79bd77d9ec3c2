// The records the command palette works on: what a source yields, how the
// list is grouped, and what a request to the AI proposes.
import type { SuiteApp } from "../ui/marks";

// The palette names the suite's shared store "brund".
export type PaletteApp = SuiteApp | "core";

export type Tone = "neutral" | "outline" | "dashed" | "warn" | "done" | "void" | "muted";

export interface PreviewAction {
  label: string;
  run: () => unknown;
  disabled?: boolean;
}

export interface ItemPreview {
  kind: string;
  app: PaletteApp;
  facts: { label: string; value: string }[];
  status?: { label: string; tone: Tone };
  actions: PreviewAction[];
}

export interface PaletteItem {
  id: string;
  title: string;
  meta?: string;
  value?: string;
  glyph: string;
  keywords?: string[];
  disabled?: boolean;
  run: () => unknown;
  secondary?: { label: string; run: () => unknown };
  enterLabel?: string;
  startsInBackground?: boolean;
  actions?: PaletteItem[];
  preview?: ItemPreview;
}

export type ProviderKind = "content" | "command" | "page" | "setting";

export interface PaletteProvider {
  id: string;
  label: string;
  kind: ProviderKind;
  app?: PaletteApp;
  limit?: number;
  boost?: number;
  load: () => PaletteItem[] | Promise<PaletteItem[]>;
  // Replacement items after the first answer; nothing keeps the first ones.
  reload?: () => Promise<PaletteItem[] | null | undefined>;
  // Extra items the source finds for a text (a search of its own store).
  query?: (text: string, signal: AbortSignal) => Promise<PaletteItem[]>;
  // The source's own matching over its items, instead of the palette's ranking.
  search?: (text: string, items: readonly PaletteItem[]) => PaletteItem[];
}

export interface PaletteGroup {
  id: string;
  label: string;
  items: PaletteItem[];
  kind: ProviderKind;
  app?: PaletteApp;
}

export interface ProposalChoice {
  options: { value: string; label: string }[];
  value: string;
  note?: string;
}

export interface ProposalFact {
  id: string;
  label: string;
  value: string;
  assumed: boolean;
  choice?: ProposalChoice;
}

export interface Proposal {
  id: string;
  app: PaletteApp;
  title: string;
  facts: ProposalFact[];
  run: () => unknown;
  adjust?: () => unknown;
  choose?: (factId: string, value: string) => Proposal | Promise<Proposal>;
}

export type Availability =
  | { state: "ready" }
  | { state: "cloud"; host: string }
  | { state: "needsConsent"; host: string; settings?: string }
  | { state: "needsModel"; reason?: string; settings?: string };

export interface IntentBinding {
  availability: Availability;
  resolve: (sentence: string) => Promise<Proposal[]>;
}

export type IntentState =
  | { kind: "list"; notice?: "none" | "failed" }
  | { kind: "loading"; sentence: string }
  | { kind: "choose"; sentence: string; proposals: Proposal[] }
  | { kind: "confirm"; sentence: string; proposal: Proposal; choices: Proposal[] };
