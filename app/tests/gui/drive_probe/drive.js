// Beside norv's own page in every window: asks the probe for the test's next
// step for this window, does it the way a user's input arrives (events on
// the page's elements) and reports the outcome. A step that waits for
// something on the page retries until its own deadline.
const bridge = window.__NORV__;

const visible = (element) => {
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility !== "hidden";
};

// The element a step names: by CSS selector, or the innermost visible
// control (or option) whose text or accessible name holds `text`.
function find(step) {
  if (step.selector) {
    const all = [...document.querySelectorAll(step.selector)].filter(visible);
    if (step.text === undefined) return all[0] ?? null;
    return all.find((element) => element.textContent.includes(step.text)) ?? null;
  }
  const controls = [...document.querySelectorAll("button, a, [role=option], [role=button], [role=tab], [role=radio]")];
  return (
    controls.find(
      (element) =>
        visible(element) &&
        !element.disabled &&
        ((element.getAttribute("aria-label") ?? "").includes(step.text) || element.textContent.trim().includes(step.text)),
    ) ?? null
  );
}

function typeInto(element, text) {
  element.focus();
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), "value").set;
  setter.call(element, text);
  element.dispatchEvent(new Event("input", { bubbles: true }));
}

function press(step) {
  const target = document.activeElement ?? document.body;
  const init = { key: step.key, bubbles: true, cancelable: true, ctrlKey: !!step.ctrl, shiftKey: !!step.shift };
  target.dispatchEvent(new KeyboardEvent("keydown", init));
  target.dispatchEvent(new KeyboardEvent("keyup", init));
}

// One attempt: a value when the step is done, undefined to try again.
function attempt(step) {
  switch (step.op) {
    case "text": {
      const element = step.selector ? find(step) : document.body;
      if (!element) return undefined;
      const text = element.innerText;
      return step.holds === undefined || step.holds.every((part) => text.includes(part)) ? text : undefined;
    }
    case "html": {
      const element = find(step);
      return element ? element.outerHTML : undefined;
    }
    case "gone":
      return find(step) ? undefined : true;
    case "click": {
      // Reported before it is done: a click may close its own window.
      const element = find(step);
      if (!element) return undefined;
      return { value: element.textContent.trim(), after: () => element.click() };
    }
    case "type": {
      const element = find(step);
      if (!element) return undefined;
      typeInto(element, step.value);
      return step.value;
    }
    case "key":
      press(step);
      return step.key;
    default:
      throw new Error("unknown step " + step.op);
  }
}

async function run(step) {
  const deadline = Date.now() + (step.within ?? 0);
  for (;;) {
    const value = attempt(step);
    if (value !== undefined) return value;
    if (Date.now() >= deadline) throw new Error("not found: " + JSON.stringify(step));
    await new Promise((done) => setTimeout(done, step.every ?? 100));
  }
}

async function serve() {
  for (;;) {
    let step = null;
    try {
      step = await bridge.invoke("get_snapshot", { drive: "next" });
    } catch {
      // The window is closing.
      return;
    }
    if (!step) {
      await new Promise((done) => setTimeout(done, 50));
      continue;
    }
    let outcome;
    let after = () => {};
    try {
      const done = await run(step);
      if (typeof done === "object" && done !== null) {
        outcome = { id: step.id, value: done.value };
        after = done.after;
      } else {
        outcome = { id: step.id, value: done };
      }
    } catch (error) {
      outcome = { id: step.id, error: String(error?.message ?? error), text: document.body.innerText.slice(0, 2000) };
    }
    await bridge.invoke("get_snapshot", { drive: "done", outcome }).catch(() => {});
    after();
  }
}

void serve();
