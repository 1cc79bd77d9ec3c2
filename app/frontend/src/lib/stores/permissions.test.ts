import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flush, installFakeShell, type FakeShell } from "../test_shell";
import { permissionControl, permissionsStore } from "./permissions.svelte";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.remove());

const report = (microphone: string) => ({ supported: true, microphone, camera: "notDetermined", accessibility: false });

describe("permissions", () => {
  it.each([
    ["denied", [["request_permission", { kind: "microphone" }], ["open_privacy_settings", { pane: "microphone" }]]],
    ["granted", [["request_permission", { kind: "microphone" }]]],
  ])("asking for the microphone that ends %s", async (state, commands) => {
    const asking = permissionsStore.ask("microphone");
    expect(permissionsStore.busy).toBe("microphone");
    shell.open("request_permission")[0]!.resolve(report(state));
    await flush();
    shell.open("open_privacy_settings").forEach((call) => call.resolve(null));
    await asking;
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual(commands);
    expect([permissionsStore.busy, permissionsStore.report?.microphone]).toEqual([null, state]);
  });

  it("keeps a failure's text and the old report", async () => {
    const asking = permissionsStore.ask("camera");
    shell.open("request_permission")[0]!.reject("The portal refused.");
    await asking;
    expect(permissionsStore.error).toBe("The portal refused.");
  });

  it("watching follows the event until torn down", async () => {
    const stop = permissionsStore.watch();
    shell.open("get_permissions")[0]!.resolve(report("notDetermined"));
    await flush();
    shell.emit("norv://permissions", report("granted"));
    expect(permissionsStore.report?.microphone).toBe("granted");
    stop();
    shell.emit("norv://permissions", report("denied"));
    expect(permissionsStore.report?.microphone).toBe("granted");
  });

  it.each([
    ["granted", "allowed"],
    ["denied", "openSettings"],
    ["notDetermined", "ask"],
    ["restricted", "ask"],
  ])("%s shows the control %s", (state, control) => {
    expect(permissionControl(state)).toBe(control);
  });
});
