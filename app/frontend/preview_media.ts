// Serves the preview's demo recordings from the development and preview
// servers, with byte ranges as the shell's asset scheme answers them, so
// the clip player reads them as it reads real tracks.
import type { IncomingMessage, ServerResponse } from "node:http";
import type { Plugin } from "vite";
import { demoMeetings, demoSegments } from "./src/lib/preview/demo.ts";
import { samplesOf, wavBytes } from "./src/lib/preview/demo_audio.ts";

export const mediaPrefix = "/__preview/media/";

const made = new Map<string, Uint8Array>();

function fileOf(name: string): Uint8Array | null {
  const cached = made.get(name);
  if (cached) return cached;
  const first = demoMeetings(new Date())[0]!;
  const lines = demoSegments(1, 1);
  const clip = /^clips\/([\w-]+)\.wav$/.exec(name);
  let bytes: Uint8Array | null = null;
  if (name === "me.wav" || name === "others.wav") {
    const mine = name === "me.wav";
    bytes = wavBytes(samplesOf(first.durationSeconds * 1000, lines.filter((l) => (l.speakerLabel === "me") === mine)));
  } else if (clip) {
    bytes = wavBytes(samplesOf(3200, [{ speakerLabel: clip[1]!, startMs: 0, endMs: 3200 }]));
  }
  if (bytes) made.set(name, bytes);
  return bytes;
}

function serve(request: IncomingMessage, response: ServerResponse, next: () => void): void {
  const url = request.url ?? "";
  if (!url.startsWith(mediaPrefix)) return next();
  const file = fileOf(decodeURIComponent(url.slice(mediaPrefix.length).split("?")[0]!));
  if (!file) {
    response.statusCode = 404;
    response.end();
    return;
  }
  response.setHeader("Content-Type", "audio/wav");
  response.setHeader("Accept-Ranges", "bytes");
  const range = /^bytes=(\d+)-(\d*)$/.exec(String(request.headers.range ?? ""));
  if (!range) {
    response.setHeader("Content-Length", String(file.length));
    response.end(Buffer.from(file.buffer, file.byteOffset, file.length));
    return;
  }
  const from = Number(range[1]);
  const to = Math.min(file.length - 1, range[2] === "" ? file.length - 1 : Number(range[2]));
  if (from >= file.length || to < from) {
    response.statusCode = 416;
    response.setHeader("Content-Range", `bytes */${file.length}`);
    response.end();
    return;
  }
  response.statusCode = 206;
  response.setHeader("Content-Range", `bytes ${from}-${to}/${file.length}`);
  response.setHeader("Content-Length", String(to - from + 1));
  response.end(Buffer.from(file.buffer, file.byteOffset + from, to - from + 1));
}

export function previewMedia(): Plugin {
  return {
    name: "norv-preview-media",
    configureServer: (server) => void server.middlewares.use(serve),
    configurePreviewServer: (server) => void server.middlewares.use(serve),
  };
}
