// Settings panes one at a time for the page tests (?pane=<id>), on the
// preview backend, under the bundle's stylesheet and the shell's policy.
import { mount } from "svelte";
import "../../../src/app.css";
import { installPreviewHooks, previewCommands } from "../../../src/lib/preview/backend";
import { navigationStore } from "../../../src/lib/main/navigation.svelte";
import { appStore } from "../../../src/lib/stores/app.svelte";
import { installModelStandIn } from "./models_stand_in";
import Panes from "./Panes.svelte";

const query = new URLSearchParams(location.search);
installPreviewHooks(window as never);
installModelStandIn(query);
// ?saveFail=1: norv refuses every settings change.
if (query.get("saveFail") === "1")
  previewCommands.update_settings = () => {
    throw "The settings file is read-only.";
  };
// ?pane=templates: the editor on a new template.
if (query.get("pane") === "templates") navigationStore.openTemplateEditor("");
// A pairing offer as norv answers it, with times in seconds; the phone pairs
// on the next status read after ?pairAfter= seconds.
const pairAfter = Number(query.get("pairAfter") ?? "NaN");
let offered: { id: string; at: number } | null = null;
previewCommands.companion_start_pairing = () => {
  const now = Math.floor(Date.now() / 1000);
  offered = { id: "offer-1", at: now };
  return { id: "offer-1", qrSvg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"><rect width="1" height="1"/></svg>', expiresAt: now + 600 };
};
previewCommands.companion_status = () => {
  const now = Math.floor(Date.now() / 1000);
  const paired = offered !== null && now - offered.at >= pairAfter;
  return {
    enabled: true, listening: true, port: 47110, error: null, receivedThisSession: 0,
    pairings: offered
      ? [{ id: offered.id, state: paired ? "active" : "waiting", deviceName: paired ? "Pixel 9" : null, createdAt: offered.at,
          claimedAt: paired ? now : null, lastSeenAt: paired ? now : null, claimCode: paired ? "4711" : null }]
      : [],
  };
};
void appStore.start().then(() => {
  mount(Panes, { target: document.getElementById("app")!, props: { pane: query.get("pane") === "templates" ? "none" : (query.get("pane") ?? "models") } });
});
