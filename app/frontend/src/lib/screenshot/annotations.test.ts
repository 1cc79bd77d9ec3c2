import { describe, expect, it } from "vitest";
import { drawMarks, type Annotation } from "./annotations";

// A context that writes down what is drawn, rounded for comparison.
function recorder() {
  const calls: string[] = [];
  const round = (value: unknown) => (typeof value === "number" ? Math.round(value * 100) / 100 : value);
  const context = new Proxy(
    { measureText: (text: string) => ({ width: text.length * 10 }) } as Record<string, unknown>,
    {
      get(target, name) {
        if (name in target) return target[name as string];
        return (...args: unknown[]) => calls.push(`${String(name)}(${args.map(round).join(",")})`);
      },
      set(_target, name, value) {
        calls.push(`${String(name)}=${round(value)}`);
        return true;
      },
    },
  );
  return { context: context as unknown as CanvasRenderingContext2D, calls };
}
const style = { color: "#ff4d2e", font: "Hanken" };
const draw = (marks: Annotation[], width = 1000, height = 500) => {
  const { context, calls } = recorder();
  drawMarks(context, width, height, marks, style);
  return calls;
};

describe("burning marks into a surface", () => {
  it("draws a rectangle the same whichever corner came first", () => {
    const forward = draw([{ kind: "rectangle", from: { x: 0.1, y: 0.2 }, to: { x: 0.6, y: 0.8 } }]);
    const backward = draw([{ kind: "rectangle", from: { x: 0.6, y: 0.8 }, to: { x: 0.1, y: 0.2 } }]);
    expect(backward).toEqual(forward);
    expect(forward).toContain("strokeRect(100,100,500,300)");
  });

  it("sizes lines, arrow heads and text from the surface, not the screen", () => {
    const small = draw([{ kind: "arrow", from: { x: 0, y: 0.5 }, to: { x: 1, y: 0.5 } }], 400, 300);
    expect(small).toContain("lineWidth=3");
    // Heads of 12 pixels at 30 degrees back from a shaft pointing right.
    expect(small).toContain(`lineTo(${Math.round((400 - 12 * Math.cos(Math.PI / 6)) * 100) / 100},144)`);
    expect(small).toContain(`lineTo(${Math.round((400 - 12 * Math.cos(Math.PI / 6)) * 100) / 100},156)`);
    const large = draw([{ kind: "text", at: { x: 0.5, y: 0.5 }, value: "Hi" }], 4000, 2000);
    expect(large).toContain("lineWidth=12");
    // 70 pixels: 0.035 of the shorter side; the plate is 8 and 5 pixels out.
    expect(large).toContain("font=700 70px Hanken");
    expect(large).toContain("roundRect(1992,995,36,94,6)");
    expect(large).toContain("fillText(Hi,2000,1007)");
  });
});
