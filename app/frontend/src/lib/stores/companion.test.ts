import { afterEach, beforeEach, expect, it } from "vitest";
import { flush, installFakeShell, type FakeShell } from "../test_shell";
import { companionStore } from "./companion.svelte";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.remove());

it("keeps the answer of the newest request, also when an older one answers later", async () => {
  const first = companionStore.refresh();
  const second = companionStore.refresh();
  const [older, newer] = shell.open("companion_status");
  newer!.resolve({ enabled: true });
  await second;
  older!.reject("no answer");
  await first;
  expect([companionStore.on, companionStore.answered, companionStore.started]).toEqual([true, 2, 2]);
  const third = companionStore.refresh();
  shell.open("companion_status")[0]!.reject("Could not reach the companion service.");
  await third;
  await flush();
  expect(companionStore.on).toBe(false);
});
