import { describe, expect, it } from "vitest";
import { EventBus } from "./event_bus";

describe("the preview event bus", () => {
  it("calls the handlers of a name in order of registration until each is removed", async () => {
    const bus = new EventBus();
    const seen: string[] = [];
    const handler = (payload: unknown) => seen.push(`a:${payload}`);
    const stopFirst = await bus.listen("norv://snapshot", handler);
    await bus.listen("norv://snapshot", (payload) => seen.push(`b:${payload}`));
    await bus.listen("norv://snapshot", handler);
    await bus.listen("norv://levels", () => seen.push("levels"));
    bus.emit("norv://snapshot", 1);
    stopFirst();
    bus.emit("norv://snapshot", 2);
    expect(seen).toEqual(["a:1", "b:1", "a:1", "b:2", "a:2"]);
  });

  it("keeps calling the other handlers when one throws", async () => {
    const bus = new EventBus();
    const seen: number[] = [];
    await bus.listen("x", () => {
      throw new Error("handler fault");
    });
    await bus.listen("x", (payload) => seen.push(payload as number));
    const quiet = console.error;
    console.error = () => {};
    try {
      bus.emit("x", 7);
    } finally {
      console.error = quiet;
    }
    expect(seen).toEqual([7]);
  });
});
