// The UI kit's second page: icons, marks, menus, lists and the window chrome.
import { mount } from "svelte";
import "../../../src/app.css";
import Chrome from "./Chrome.svelte";

mount(Chrome, { target: document.getElementById("app")! });
