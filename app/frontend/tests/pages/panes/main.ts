// Settings panes one at a time for the page tests (?pane=<id>), on the
// preview backend, under the bundle's stylesheet and the shell's policy.
import { mount } from "svelte";
import "../../../src/app.css";
import { installPreviewHooks, previewCommands } from "../../../src/lib/preview/backend";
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
void appStore.start().then(() => {
  mount(Panes, { target: document.getElementById("app")!, props: { pane: query.get("pane") ?? "models" } });
});
