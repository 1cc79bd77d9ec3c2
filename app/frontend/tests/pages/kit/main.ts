// The UI kit's page for the page tests: every control once, under the
// bundle's stylesheet and the shell's policy.
import { mount } from "svelte";
import "../../../src/app.css";
import Kit from "./Kit.svelte";

mount(Kit, { target: document.getElementById("app")! });
