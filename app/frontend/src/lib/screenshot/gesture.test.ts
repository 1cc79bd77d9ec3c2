import { describe, expect, it } from "vitest";
import { fitRect, imagePoint } from "./annotations";
import { Gesture } from "./gesture";

const p = (x: number, y: number) => ({ x, y });

describe("a gesture on the screenshot", () => {
  it("adds nothing for a pen click without movement", () => {
    const gesture = new Gesture();
    gesture.press("pen", 10, 10, p(0.1, 0.1));
    expect(gesture.release("pen", p(0.1, 0.1))).toBeNull();
    expect(gesture.draft).toBeNull();
  });

  it("adds a stroke after a one-pixel drag, which records a second point", () => {
    const gesture = new Gesture();
    gesture.press("pen", 10, 10, p(0.1, 0.1));
    gesture.move("pen", 11, 10, p(0.11, 0.1));
    expect(gesture.release("pen", p(0.11, 0.1))).toEqual({ add: { kind: "stroke", points: [p(0.1, 0.1), p(0.11, 0.1)] } });
  });

  it("needs two points: a drag whose moves all fall outside the image adds no stroke", () => {
    const gesture = new Gesture();
    gesture.press("pen", 10, 10, p(0.99, 0.5));
    gesture.move("pen", 30, 10, null);
    expect(gesture.release("pen", p(0.99, 0.5))).toBeNull();
  });

  it("drops a rectangle or arrow that ends outside the image", () => {
    for (const tool of ["rectangle", "arrow"] as const) {
      const gesture = new Gesture();
      gesture.press(tool, 0, 0, p(0.2, 0.2));
      gesture.move(tool, 50, 50, p(0.5, 0.5));
      expect(gesture.release(tool, null)).toBeNull();
    }
  });

  it("spans a rectangle from the press to the release, and keeps the arrow's direction", () => {
    const rectangle = new Gesture();
    rectangle.press("rectangle", 100, 100, p(0.8, 0.9));
    rectangle.move("rectangle", 50, 40, p(0.3, 0.4));
    expect(rectangle.draft).toEqual({ points: [], from: p(0.8, 0.9), to: p(0.3, 0.4) });
    expect(rectangle.release("rectangle", p(0.2, 0.1))).toEqual({ add: { kind: "rectangle", from: p(0.8, 0.9), to: p(0.2, 0.1) } });
    const arrow = new Gesture();
    arrow.press("arrow", 0, 0, p(0.1, 0.1));
    arrow.move("arrow", 5, 0, p(0.15, 0.1));
    expect(arrow.release("arrow", p(0.6, 0.7))).toEqual({ add: { kind: "arrow", from: p(0.1, 0.1), to: p(0.6, 0.7) } });
  });

  it("starts a text label at the release point even after a click without movement", () => {
    const gesture = new Gesture();
    gesture.press("text", 10, 10, p(0.4, 0.4));
    expect(gesture.release("text", p(0.4, 0.4))).toEqual({ textAt: p(0.4, 0.4) });
  });

  it("drops the shape in progress when the pointer is cancelled", () => {
    const gesture = new Gesture();
    gesture.press("pen", 0, 0, p(0.1, 0.1));
    gesture.move("pen", 9, 9, p(0.2, 0.2));
    gesture.cancel();
    expect(gesture.release("pen", p(0.2, 0.2))).toBeNull();
  });
});

describe("fitting the image", () => {
  it.each([
    ["a wide image in a tall area", [400, 400, 800, 200], { x: 0, y: 150, width: 400, height: 100 }],
    ["a small image is enlarged", [1000, 500, 100, 100], { x: 250, y: 0, width: 500, height: 500 }],
    ["no area yet", [0, 300, 100, 100], { x: 0, y: 0, width: 0, height: 0 }],
  ])("%s", (_name, [areaW, areaH, imageW, imageH], expected) => {
    expect(fitRect(areaW!, areaH!, imageW!, imageH!)).toEqual(expected);
  });

  it("maps a pointer to fractions of the image, and nothing outside it", () => {
    const fitted = { x: 0, y: 150, width: 400, height: 100 };
    expect(imagePoint(100, 175, fitted)).toEqual(p(0.25, 0.25));
    expect(imagePoint(400, 250, fitted)).toEqual(p(1, 1));
    expect(imagePoint(100, 149, fitted)).toBeNull();
    expect(imagePoint(401, 200, fitted)).toBeNull();
    expect(imagePoint(1, 1, { x: 0, y: 0, width: 0, height: 0 })).toBeNull();
  });
});
