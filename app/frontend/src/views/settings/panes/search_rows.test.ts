import { cleanup, render } from "@testing-library/svelte";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Component } from "svelte";
type PaneProps = { settings: Record<string, unknown>; save: (patch: Record<string, unknown>) => Promise<void> };
import { germanTable } from "../../../lib/i18n/german";
import { appStore } from "../../../lib/stores/app.svelte";
import AboutPane from "./AboutPane.svelte";
import CalendarPane from "./CalendarPane.svelte";
import CompanionPane from "./CompanionPane.svelte";
import HelpPane from "./HelpPane.svelte";
import McpPane from "./McpPane.svelte";
import ModelsPane from "./ModelsPane.svelte";
import NotesDictationPane from "./NotesDictationPane.svelte";
import ResetPane from "./ResetPane.svelte";
import RetentionPane from "./RetentionPane.svelte";
import { paneSearchRows } from "./search_rows";
import SuitePane from "./SuitePane.svelte";
import SummaryPane from "./SummaryPane.svelte";
import { fakeSave, imitate, settingsOf, startPreview, stopPreview, withSnapshot } from "./test_support";
import WebhooksPane from "./WebhooksPane.svelte";

beforeEach(startPreview);
afterEach(() => {
  cleanup();
  stopPreview();
});

const panes: Record<string, Component<PaneProps>> = {
  notes: NotesDictationPane as Component<PaneProps>,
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
  about: AboutPane as Component<PaneProps>,
};

describe("the search rows of these panes", () => {
  it("each point at a row its pane renders", async () => {
    imitate("get_local_ai_models", () => [
      { id: "q", label: "Q", bytes: 1, downloadedBytes: 0, installed: false, embedding: false },
      { id: "e", label: "E", bytes: 1, downloadedBytes: 0, installed: false, embedding: true },
    ]);
    withSnapshot({ capabilities: { ...(appStore.snapshot?.capabilities as object), platform: "macos" } });
    const settings = settingsOf({ enableDictation: true, keepDictationHistory: true });
    for (const [section, pane] of Object.entries(panes)) {
      const view = render(pane, { props: { settings, save: fakeSave().save } });
      for (const row of paneSearchRows.filter((entry) => entry.section === section)) {
        await expect.poll(() => document.querySelector(`[data-settings-row="${row.id}"]`), { message: `${section}/${row.id}` }).not.toBeNull();
      }
      view.unmount();
    }
  });

  it("have a German text for every label", () => {
    expect(paneSearchRows.filter((row) => germanTable[row.label] === undefined).map((row) => row.label)).toEqual([]);
  });
});
