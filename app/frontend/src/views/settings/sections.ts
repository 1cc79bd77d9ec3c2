// One pane component per pane id. Every pane gets the settings record of the
// current snapshot and the sheet's one save path; a pane still to come is
// null and shows as an empty pane under its title.
import type { Component } from "svelte";
import type { SaveSettings } from "../../lib/settings/save.svelte";
import AboutWithUpdates from "./AboutWithUpdates.svelte";
import AudioRecordingPane from "./panes/AudioRecordingPane.svelte";
import CalendarPane from "./panes/CalendarPane.svelte";
import CompanionPane from "./panes/CompanionPane.svelte";
import GeneralPane from "./panes/GeneralPane.svelte";
import HelpPane from "./panes/HelpPane.svelte";
import McpPane from "./panes/McpPane.svelte";
import ModelsPane from "./panes/ModelsPane.svelte";
import NotesDictationPane from "./panes/NotesDictationPane.svelte";
import PermissionsPane from "./panes/PermissionsPane.svelte";
import ResetPane from "./panes/ResetPane.svelte";
import RetentionPane from "./panes/RetentionPane.svelte";
import ShortcutsPane from "./panes/ShortcutsPane.svelte";
import SuitePane from "./panes/SuitePane.svelte";
import SummaryPane from "./panes/SummaryPane.svelte";
import TranscriptionPane from "./panes/TranscriptionPane.svelte";
import WebhooksPane from "./panes/WebhooksPane.svelte";

export type Settings = Record<string, unknown>;
export interface PaneProps {
  settings: Settings;
  save: SaveSettings;
}

export const settingsSections: Readonly<Record<string, Component<PaneProps> | null>> = {
  general: GeneralPane,
  shortcuts: ShortcutsPane,
  permissions: PermissionsPane,
  recording: AudioRecordingPane,
  notes: NotesDictationPane as Component<PaneProps>,
  transcription: TranscriptionPane,
  summary: SummaryPane as Component<PaneProps>,
  models: ModelsPane as Component<PaneProps>,
  calendar: CalendarPane as Component<PaneProps>,
  suite: SuitePane as Component<PaneProps>,
  companion: CompanionPane as Component<PaneProps>,
  mcp: McpPane as Component<PaneProps>,
  webhooks: WebhooksPane as Component<PaneProps>,
  retention: RetentionPane as Component<PaneProps>,
  reset: ResetPane as Component<PaneProps>,
  help: HelpPane as Component<PaneProps>,
  about: AboutWithUpdates,
};

// Panes that show a refused save in their own header: their save rejects.
export const panesShowingRefusals: ReadonlySet<string> = new Set([
  "notes",
  "summary",
  "models",
  "calendar",
  "suite",
  "companion",
  "mcp",
  "webhooks",
  "retention",
  "reset",
  "help",
  "about",
]);
