// Marks on a screenshot, in fractions of the image's width and height, and
// the one routine that burns them into a surface of any size: the preview
// and the saved image differ only in that size.
export interface Point {
  x: number;
  y: number;
}

export type Annotation =
  | { kind: "stroke"; points: Point[] }
  | { kind: "rectangle"; from: Point; to: Point }
  | { kind: "arrow"; from: Point; to: Point }
  | { kind: "text"; at: Point; value: string };

export type Tool = "pen" | "rectangle" | "arrow" | "text";

export interface MarkStyle {
  color: string;
  font: string;
}

export const plateColor = "#151412";
export const fallbackMarkColor = "#ff4d2e";

// The mark colour and the UI face from the design tokens.
export function markStyle(root: Element = document.documentElement): MarkStyle {
  const style = getComputedStyle(root);
  const color = style.getPropertyValue("--bd-accent").trim();
  const font = style.getPropertyValue("--bd-font-ui").trim();
  return { color: color || fallbackMarkColor, font: font || "sans-serif" };
}

export const lineWidthFor = (width: number, height: number) => Math.max(3, 0.006 * Math.min(width, height));
export const fontSizeFor = (width: number, height: number) => Math.max(18, 0.035 * Math.min(width, height));
export const arrowHeadFor = (lineWidth: number) => Math.max(12, 4 * lineWidth);

export function drawMarks(context: CanvasRenderingContext2D, width: number, height: number, marks: readonly Annotation[], style: MarkStyle): void {
  const line = lineWidthFor(width, height);
  const px = (point: Point) => [point.x * width, point.y * height] as const;
  context.save();
  context.lineWidth = line;
  context.lineCap = "round";
  context.lineJoin = "round";
  context.strokeStyle = style.color;
  for (const mark of marks) {
    switch (mark.kind) {
      case "stroke": {
        context.beginPath();
        mark.points.forEach((point, index) => (index === 0 ? context.moveTo(...px(point)) : context.lineTo(...px(point))));
        context.stroke();
        break;
      }
      case "rectangle": {
        const [x1, y1] = px(mark.from);
        const [x2, y2] = px(mark.to);
        context.strokeRect(Math.min(x1, x2), Math.min(y1, y2), Math.abs(x2 - x1), Math.abs(y2 - y1));
        break;
      }
      case "arrow": {
        const [x1, y1] = px(mark.from);
        const [x2, y2] = px(mark.to);
        const shaft = Math.atan2(y2 - y1, x2 - x1);
        const head = arrowHeadFor(line);
        context.beginPath();
        context.moveTo(x1, y1);
        context.lineTo(x2, y2);
        for (const side of [-1, 1]) {
          const angle = shaft + Math.PI - side * (Math.PI / 6);
          context.moveTo(x2, y2);
          context.lineTo(x2 + head * Math.cos(angle), y2 + head * Math.sin(angle));
        }
        context.stroke();
        break;
      }
      case "text": {
        const size = fontSizeFor(width, height);
        const [x, y] = px(mark.at);
        context.font = `700 ${size}px ${style.font}`;
        context.textBaseline = "top";
        const textWidth = context.measureText(mark.value).width;
        context.globalAlpha = 0.7;
        context.fillStyle = plateColor;
        context.beginPath();
        context.roundRect(x - 8, y - 5, textWidth + 16, 1.2 * size + 10, 6);
        context.fill();
        context.globalAlpha = 1;
        context.fillStyle = style.color;
        context.fillText(mark.value, x, y + 0.1 * size);
        break;
      }
    }
  }
  context.restore();
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The image as large as the area allows, aspect kept (a small one is
// enlarged), centred both ways.
export function fitRect(areaWidth: number, areaHeight: number, imageWidth: number, imageHeight: number): Rect {
  if (areaWidth <= 0 || areaHeight <= 0 || imageWidth <= 0 || imageHeight <= 0) return { x: 0, y: 0, width: 0, height: 0 };
  const scale = Math.min(areaWidth / imageWidth, areaHeight / imageHeight);
  const width = imageWidth * scale;
  const height = imageHeight * scale;
  return { x: (areaWidth - width) / 2, y: (areaHeight - height) / 2, width, height };
}

// A position in the drawing area (pixels) as an image point, or null
// outside the fitted image.
export function imagePoint(areaX: number, areaY: number, fitted: Rect): Point | null {
  if (fitted.width <= 0 || fitted.height <= 0) return null;
  const x = areaX - fitted.x;
  const y = areaY - fitted.y;
  if (x < 0 || y < 0 || x > fitted.width || y > fitted.height) return null;
  const clamp = (value: number) => Math.min(1, Math.max(0, value));
  return { x: clamp(x / fitted.width), y: clamp(y / fitted.height) };
}

export const pngPrefix = "data:image/png;base64,";

// The image at its natural size with every mark burnt in, as Base64 PNG
// without the data-URL prefix.
export function exportPng(image: CanvasImageSource & { naturalWidth: number; naturalHeight: number }, marks: readonly Annotation[], style: MarkStyle): string {
  const canvas = document.createElement("canvas");
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no 2D canvas");
  context.drawImage(image, 0, 0);
  drawMarks(context, canvas.width, canvas.height, marks, style);
  const url = canvas.toDataURL("image/png");
  if (!url.startsWith(pngPrefix)) throw new Error("the canvas gave no PNG");
  return url.slice(pngPrefix.length);
}
