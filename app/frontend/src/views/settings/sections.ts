// One pane component per pane id. Every pane gets the settings record of the
// current snapshot and the sheet's one save path; a pane still to come is
// null and shows as an empty pane under its title.
import type { Component } from "svelte";
import type { SaveSettings } from "../../lib/settings/save.svelte";
import AudioRecordingPane from "./panes/AudioRecordingPane.svelte";
import GeneralPane from "./panes/GeneralPane.svelte";
import PermissionsPane from "./panes/PermissionsPane.svelte";
import ShortcutsPane from "./panes/ShortcutsPane.svelte";
import TranscriptionPane from "./panes/TranscriptionPane.svelte";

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
  notes: null,
  transcription: TranscriptionPane,
  summary: null,
  models: null,
  calendar: null,
  suite: null,
  companion: null,
  mcp: null,
  webhooks: null,
  retention: null,
  reset: null,
  help: null,
  about: null,
};
