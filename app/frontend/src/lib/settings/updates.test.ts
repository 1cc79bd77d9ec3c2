import { afterEach, describe, expect, it } from "vitest";
import { feedback } from "../ui/feedback.svelte";
import { UpdateStore, updateMeter, updateStatusView, updatesVisibility, type UpdateAdapter, type UpdateProgress } from "./updates.svelte";

// An adapter whose answers the test gives one by one.
function scripted(answers: { check?: () => unknown; download?: () => unknown; install?: () => unknown }) {
  const adapter: UpdateAdapter = {
    check: async () => answers.check!() as never,
    download: async () => answers.download!(),
    install: async () => answers.install!(),
    describe: (error) => ` ${String(error)} `,
  };
  let listeners = 0;
  let push: (progress: UpdateProgress) => void = () => {};
  const store = new UpdateStore(adapter, (handler) => {
    listeners += 1;
    push = handler;
    return () => (listeners -= 1);
  });
  return { store, listeners: () => listeners, push: (progress: UpdateProgress) => push(progress) };
}

const offered = { version: "1.2.0", notes: "Faster." };

afterEach(() => {
  feedback.current?.answer(false);
});

describe("update steps", () => {
  it("checks, downloads and installs; the progress subscription starts once", async () => {
    const { store, listeners, push } = scripted({
      check: () => ({ version: "1.2.0", notes: "  Faster.  " }),
      download: () => {
        push({ downloaded: 5, total: 10 });
        return "1.2.0";
      },
      install: () => true,
    });
    await store.run("install");
    expect(store.state).toEqual({ phase: "idle" });
    await store.run("check");
    expect(store.state).toEqual({ phase: "available", offer: offered });
    await store.run("download");
    expect(store.state).toEqual({ phase: "downloaded", offer: offered });
    expect(store.progress).toBeNull();
    await store.run("install");
    expect(store.state).toEqual({ phase: "installing", offer: offered });
    expect(listeners()).toBe(1);
  });

  it("a download of another version goes on with it and no notes; an install answering false goes back", async () => {
    const { store } = scripted({ download: () => "1.3.0", install: () => false });
    store.seed("1.2.0", "Faster.");
    await store.run("download");
    expect(store.state).toEqual({ phase: "downloaded", offer: { version: "1.3.0", notes: null } });
    await store.run("install");
    expect(store.state).toEqual({ phase: "downloaded", offer: { version: "1.3.0", notes: null } });
  });

  it("a failure keeps its step and offer, and that step may run again", async () => {
    let fail = true;
    const { store } = scripted({
      check: () => ({ version: null, message: "  " }),
      download: () => {
        if (fail) throw "network down";
        return "";
      },
    });
    await store.run("check");
    expect(store.state).toEqual({ phase: "upToDate", message: null });
    store.seed("1.2.0", null);
    await store.run("download");
    expect(store.state).toEqual({ phase: "failed", step: "download", message: "network down", offer: { version: "1.2.0", notes: null } });
    expect(updateStatusView(store.state)).toMatchObject({ text: "network down", error: true, action: "download" });
    await store.run("install");
    expect(store.state.phase).toBe("failed");
    fail = false;
    await store.run("download");
    expect(store.state.phase).toBe("downloaded");
  });

  it.each([
    ["idle, a version", { phase: "idle" }, ["1.2.0", "x"], { phase: "available", offer: { version: "1.2.0", notes: "x" } }],
    ["available, no version at all", { phase: "available", offer: offered }, [undefined, undefined], { phase: "available", offer: offered }],
    ["available, the same version and notes", { phase: "available", offer: offered }, ["1.2.0", " Faster. "], { phase: "available", offer: offered }],
    ["available, new notes", { phase: "available", offer: offered }, ["1.2.0", "More."], { phase: "available", offer: { version: "1.2.0", notes: "More." } }],
    ["available, none any more", { phase: "available", offer: offered }, [null, null], { phase: "idle" }],
    ["downloading, a version", { phase: "downloading", offer: offered }, ["1.3.0", null], { phase: "downloading", offer: offered }],
  ] as const)("seeding when %s", (_name, before, [version, notes], after) => {
    const { store } = scripted({});
    store.state = structuredClone(before) as never;
    store.seed(version, notes);
    expect(store.state).toEqual(after);
  });

  it("offers the install after a check and installs when confirmed; a second offer waits for none", async () => {
    const { store } = scripted({ check: () => ({ version: "1.2.0", notes: "Faster." }), download: () => "1.2.0", install: () => true });
    const offering = store.checkAndOffer();
    await expect.poll(() => feedback.current?.title).toBe("Update available");
    expect(feedback.current).toMatchObject({ message: "Version 1.2.0 is available.", confirmLabel: "Install now", cancelLabel: "Later" });
    await store.checkAndOffer();
    feedback.current!.answer(true);
    await offering;
    expect(store.state).toEqual({ phase: "installing", offer: offered });
  });

  it("an aborted offer answers “Later” and installs nothing", async () => {
    const { store } = scripted({ check: () => ({ version: "1.2.0" }) });
    const abort = new AbortController();
    const offering = store.checkAndOffer({ signal: abort.signal });
    await expect.poll(() => feedback.current?.title).toBe("Update available");
    abort.abort();
    await offering;
    expect(store.state).toEqual({ phase: "available", offer: { version: "1.2.0", notes: null } });
  });
});

describe("what the updates section shows", () => {
  it.each([
    ["macos", null, false, false, { visible: true, toggleDisabled: true, buttonDisabled: true, note: null, available: null }],
    ["linux", null, false, false, { visible: false, toggleDisabled: true, buttonDisabled: true, note: null, available: null }],
    ["linux", { channel: "none", notice: "Managed by the package manager" }, false, false, { visible: false, toggleDisabled: true, buttonDisabled: false, note: "Managed by the package manager", available: null }],
    ["linux", { channel: "inApp", canCheckForUpdates: true, updateAvailable: "1.2.0" }, false, false, { visible: true, toggleDisabled: false, buttonDisabled: false, note: null, available: "1.2.0" }],
    ["linux", { channel: "inApp", canCheckForUpdates: true }, true, false, { visible: true, toggleDisabled: false, buttonDisabled: true, note: null, available: null }],
    ["windows", { channel: "inApp", canCheckForUpdates: false }, false, true, { visible: false, toggleDisabled: false, buttonDisabled: true, note: null, available: null }],
  ] as const)("on %s with %j (busy %s, store build %s)", (platform, status, busy, store, expected) => {
    expect(updatesVisibility(platform, status, busy, store)).toEqual(expected);
  });

  it.each([
    ["install", null, { ratio: 1, valueText: "100 %" }],
    ["download", { downloaded: 25, total: 100 }, { ratio: 0.25, valueText: "25 %" }],
    ["download", { downloaded: 3 * 1_048_576 + 600_000, total: null }, { ratio: 0, valueText: "4 MB" }],
    ["download", { downloaded: 7, total: 0 }, { ratio: 0, valueText: "0 MB" }],
  ] as const)("the %s meter with %j", (meter, progress, expected) => {
    expect(updateMeter(meter, progress)).toEqual(expected);
  });
});
