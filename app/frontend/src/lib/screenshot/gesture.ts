// One pointer gesture on the screenshot: what it has drawn so far and what it
// adds when the button is released.
import type { Annotation, Point, Tool } from "./annotations";

export interface Draft {
  points: Point[];
  from: Point | null;
  to: Point | null;
}

export type Outcome = { add: Annotation } | { textAt: Point } | null;

export class Gesture {
  pressed = false;
  moved = false;
  draft: Draft | null = null;
  private start = { x: 0, y: 0 };

  press(tool: Tool, clientX: number, clientY: number, point: Point | null): void {
    this.pressed = true;
    this.start = { x: clientX, y: clientY };
    // A text label goes where the button is released, however little it moved.
    this.moved = tool === "text";
    this.draft = { points: [], from: null, to: null };
    this.record(tool, point);
  }

  move(tool: Tool, clientX: number, clientY: number, point: Point | null): void {
    if (!this.pressed) return;
    if (!this.moved && Math.hypot(clientX - this.start.x, clientY - this.start.y) >= 1) this.moved = true;
    if (this.moved) this.record(tool, point);
  }

  release(tool: Tool, point: Point | null): Outcome {
    if (!this.pressed) return null;
    const draft = this.draft;
    const moved = this.moved;
    this.cancel();
    if (!point || !moved || !draft) return null;
    if (tool === "pen") {
      const points = [...draft.points];
      return points.length > 1 ? { add: { kind: "stroke", points } } : null;
    }
    if (tool === "text") return { textAt: point };
    return draft.from ? { add: { kind: tool, from: draft.from, to: point } } : null;
  }

  cancel(): void {
    this.pressed = false;
    this.moved = false;
    this.draft = null;
  }

  private record(tool: Tool, point: Point | null): void {
    if (!point || !this.draft || tool === "text") return;
    if (tool === "pen") {
      this.draft.points.push(point);
    } else {
      this.draft.from ??= point;
      this.draft.to = point;
    }
  }
}
