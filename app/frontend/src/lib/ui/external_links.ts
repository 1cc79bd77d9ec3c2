// Links never navigate a web view: anchors marked data-external go to the
// desktop's browser through the program.
import { api, rejectionText } from "../commands";
import { toast } from "./feedback.svelte";

export function externalAnchor(event: MouseEvent): HTMLAnchorElement | null {
  if (!(event.target instanceof Element)) return null;
  return event.target.closest<HTMLAnchorElement>("a[data-external]");
}

// The main window's one listener for every view's external anchors; a
// failure to open shows as a toast. Returns the removal.
export function handleExternalLinks(target: Document = document): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented || (event.button !== 0 && event.button !== 1)) return;
    const anchor = externalAnchor(event);
    if (!anchor) return;
    event.preventDefault();
    if (anchor.protocol !== "http:" && anchor.protocol !== "https:") return;
    api.openExternal(anchor.href).catch((error: unknown) => toast(rejectionText(error)));
  };
  target.addEventListener("click", onClick);
  target.addEventListener("auxclick", onClick);
  return () => {
    target.removeEventListener("click", onClick);
    target.removeEventListener("auxclick", onClick);
  };
}
