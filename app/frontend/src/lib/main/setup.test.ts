import { expect, it } from "vitest";
import { setupSteps, type SetupInputs } from "./setup";

const base: SetupInputs = {
  settings: { transcriptionEngine: "parakeet", backend: "integrated", hasCompletedOnboarding: true },
  systemAudio: true,
  model: { isDownloaded: false },
  inputs: null,
  selfTest: { running: false, result: null, error: null, systemPassed: false },
  recording: false,
  builtinMissing: true,
};
const step = (change: Partial<SetupInputs>, id: string) => setupSteps({ ...base, ...change }).find((entry) => entry.id === id)!;

it.each([
  [{ model: { downloadError: { offline: true } } }, "⚠ Not loaded · No connection. Recordings are saved and transcribed later.", "Try again"],
  [{ model: { downloadError: { offline: false } } }, "⚠ Not loaded · Download failed. Recordings are saved and transcribed later.", "Try again"],
  [{ model: { isPreparing: true, downloadProgress: 0.426 } }, "43 % · runs in the background", null],
  [{ model: { isPreparing: true, downloadProgress: 1 } }, "Loading the model …", null],
  [{ settings: { transcriptionEngine: "openai" } }, "Transcription runs with the cloud engine you chose.", "Download"],
])("tells the transcription step for %j", (change, meta, action) => {
  const found = step(change as Partial<SetupInputs>, "transcription");
  expect([found.meta, found.action?.label ?? null]).toEqual([meta, action]);
});

it("counts the microphone by the onboarding until the inputs answer, then by the inputs and the self-test", () => {
  expect(step({}, "microphone")).toMatchObject({ done: true, title: "Microphone allowed" });
  expect(step({ inputs: [] }, "microphone")).toMatchObject({
    done: false,
    title: "Allow the microphone",
    meta: "⚠ No microphone found. Connect one, or allow access under Privacy & security → Microphone.",
  });
  const failed = { running: false, result: { micOk: false, systemOk: false, message: "Nothing heard." }, error: null, systemPassed: false };
  expect(step({ inputs: [{ name: "USB" }], selfTest: failed }, "microphone").done).toBe(false);
  expect(step({ inputs: [{ name: "USB" }], selfTest: failed }, "system-audio")).toMatchObject({ meta: "⚠ Nothing heard.", action: { label: "Test again" } });
  expect(step({ recording: true }, "system-audio").action?.disabled).toBe(true);
  expect(setupSteps({ ...base, settings: { backend: "ollama" } }).map((entry) => entry.id)).toEqual(["microphone", "system-audio", "transcription"]);
});

it("on macOS counts the microphone by its permission and system audio by its availability", () => {
  const mac = { ...base, platform: "macos" as const, inputs: [], microphone: { granted: true, asking: false } };
  expect(step(mac, "microphone")).toMatchObject({
    done: true,
    meta: "Taken over from the setup — no second prompt.",
    action: { kind: "ask-microphone", label: "Allow" },
  });
  expect(step({ ...mac, microphone: { granted: false, asking: true } }, "microphone")).toMatchObject({ done: false, action: { disabled: true } });
  expect(step(mac, "system-audio")).toMatchObject({
    title: "System audio",
    meta: "macOS asks once, at the first recording.",
    done: true,
    action: { kind: "system-audio-privacy", label: "Allow ↗" },
  });
});

it("on Windows opens the system's microphone settings", () => {
  expect(step({ platform: "windows" }, "microphone").action).toEqual({ kind: "microphone-settings", label: "Open microphone settings" });
});
