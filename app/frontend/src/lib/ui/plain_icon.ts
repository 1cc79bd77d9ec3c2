// Draws an icon's plain markup (`plainIconMarkup`) into an element as a copy
// of one parsed once: for rows drawn by the thousand, copying a node tree is
// far cheaper than building an icon component or parsing markup each time.
import type { Attachment } from "svelte/attachments";

const parsed = new Map<string, Node>();

export function plainIcon(markup: string): Attachment<Element> {
  return (node) => {
    let icon = parsed.get(markup);
    if (icon === undefined) {
      const holder = document.createElement("template");
      holder.innerHTML = markup;
      // Taken into the page's document once: a copy of it then needs no import.
      icon = document.importNode(holder.content.firstChild!, true);
      parsed.set(markup, icon);
    }
    const copy = icon.cloneNode(true);
    node.append(copy);
    return () => copy.parentNode?.removeChild(copy);
  };
}
