import { mount } from "svelte";
import "./app.css";
import AppRoot from "./AppRoot.svelte";
import { installPreviewHooks } from "./lib/preview/backend";
import { isInShell } from "./lib/shell";

if (!isInShell()) installPreviewHooks(window as never);

mount(AppRoot, { target: document.getElementById("app")! });
