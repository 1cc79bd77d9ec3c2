// Runs the script of one view document against a small stand-in for the
// browser's DOM and message channel, feeds it host messages, and prints the
// drawn page as indented text: one line per element ("tag.class text").
//   node run_view.js <document.html> <messages.json>
"use strict";
const fs = require("fs");
const vm = require("vm");

const [documentPath, messagesPath] = process.argv.slice(2);
const html = fs.readFileSync(documentPath, "utf8");
const script = html.slice(html.indexOf("<script>") + 8, html.lastIndexOf("</script>"));
const messages = JSON.parse(fs.readFileSync(messagesPath, "utf8"));

class Text {
  constructor(text) {
    this.text = text;
  }
}
class Element {
  constructor(tag) {
    this.tag = tag;
    this.attributes = {};
    this.children = [];
    this.style = { setProperty: (name, value) => (this.attributes["style:" + name] = value) };
  }
  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }
  getAttribute(name) {
    return this.attributes[name];
  }
  appendChild(child) {
    this.children.push(child);
    return child;
  }
  removeChild(child) {
    this.children.splice(this.children.indexOf(child), 1);
  }
  get firstChild() {
    return this.children[0] || null;
  }
  get scrollWidth() {
    return 320.4;
  }
  get scrollHeight() {
    return 200.2;
  }
}
const root = new Element("html");
const body = new Element("body");
const app = new Element("main");
const parent = { sent: [], postMessage: (message) => parent.sent.push(JSON.parse(JSON.stringify(message))) };
const listeners = [];
const document = {
  documentElement: root,
  body,
  createElement: (tag) => new Element(tag),
  createTextNode: (text) => new Text(text),
  getElementById: (id) => (id === "app" ? app : null)
};
const window = { parent, addEventListener: (type, listener) => type === "message" && listeners.push(listener) };
const sandbox = { window, document, console, Intl, Date, Math, JSON, Promise, Object, Array, String, Number, isFinite, isNaN };
vm.createContext(sandbox);
vm.runInContext(script, sandbox);

function render(node, depth) {
  if (node instanceof Text) return ["  ".repeat(depth) + JSON.stringify(node.text)];
  const cls = node.attributes.class ? "." + node.attributes.class.split(" ").join(".") : "";
  const lines = ["  ".repeat(depth) + node.tag + cls];
  node.children.forEach((child) => lines.push(...render(child, depth + 1)));
  return lines;
}

(async () => {
  for (const message of messages) {
    // "answer-initialize" answers the view's first request with the given result.
    if (message.answerInitialize !== undefined) {
      const request = parent.sent.find((m) => m.method === "ui/initialize");
      listeners.forEach((l) => l({ source: parent, data: { jsonrpc: "2.0", id: request.id, result: message.answerInitialize } }));
    } else {
      const source = message.fromElsewhere ? {} : parent;
      listeners.forEach((l) => l({ source, data: message.data }));
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  process.stdout.write(
    JSON.stringify({
      page: render(app, 0).join("\n"),
      lang: root.attributes.lang || "",
      theme: root.attributes["data-theme"] || "",
      styles: Object.keys(root.attributes).filter((k) => k.startsWith("style:")),
      sent: parent.sent
    })
  );
})();
