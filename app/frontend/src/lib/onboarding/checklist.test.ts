import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../commands";
import { translator } from "../i18n/translate.svelte";
import { checklistSteps, effectiveAccelerator, gigabytes, peakRatio, type ChecklistInput, type LocalAiModel } from "./checklist";
import { resetSelfTest, systemAudioPassedKey } from "../main/self_test.svelte";
import { modelPollMs, resetSummaryDownload } from "./summary_download.svelte";

beforeEach(() => translator.setLanguage("en"));
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  localStorage.clear();
});

const model = (fields: Partial<LocalAiModel>): LocalAiModel => ({
  id: "qwen", embedding: false, bytes: 2_710_000_000, downloadedBytes: 0, installed: false, ...fields,
});

function input(fields: Partial<ChecklistInput> = {}): ChecklistInput {
  return {
    audioInputs: [{ id: "a", name: "Headset", isDefault: false }, { id: "b", name: "Built-in", isDefault: true }],
    selfTest: { running: false, result: null, error: null, systemPassed: false },
    recording: false,
    model: { isDownloaded: true, isPreparing: false },
    transcriptionEngine: "parakeet",
    backend: "ollama",
    integratedModel: "",
    localModels: null,
    summaryDownloadRunning: false,
    summaryDownloadError: null,
    runSelfTest: vi.fn(),
    prepareModel: vi.fn(),
    downloadSummaryModel: vi.fn(),
    ...fields,
  };
}

// One line per step: title, meta, done, and the action with its state.
const lines = (fields: Partial<ChecklistInput>) =>
  checklistSteps(input(fields)).map(
    (step) =>
      `${step.title} | ${step.meta ?? ""} | ${step.done ? "done" : "open"}${step.action ? ` | [${step.action.label}${step.action.disabled ? " (off)" : ""}]` : ""}`,
  );

describe("ready-to-record checklist", () => {
  it("checks the default microphone, the test and the model", () => {
    expect(lines({})).toEqual([
      "Microphone ready: Built-in |  | done",
      "Test recording | A few seconds: norv plays a short sound and checks that it hears your microphone and the others in a call. | open | [Test]",
      "Transcription ready |  | done",
    ]);
  });

  it.each([
    [{ audioInputs: null }, 0, "Microphone | Checking audio… | open"],
    [
      { audioInputs: [] },
      0,
      "Microphone | ⚠ No microphone found. norv records through PipeWire or PulseAudio — check that an input device is connected and enabled. | open",
    ],
    [{ selfTest: { running: false, result: null, error: null, systemPassed: true } }, 1, expect.stringMatching(/\| done \| \[Test\]$/)],
    [{ recording: true }, 1, expect.stringMatching(/\[Test \(off\)\]$/)],
    [{ selfTest: { running: true, result: null, error: null, systemPassed: false } }, 1, "Test recording | Testing — norv plays a short sound and listens… | open"],
    [{ selfTest: { running: false, result: null, error: "No audio server", systemPassed: false } }, 1, "Test recording | ⚠ No audio server | open | [Test again]"],
    [
      { selfTest: { running: false, result: { micOk: true, systemOk: false, message: "Nothing from the speakers" }, error: null, systemPassed: false } },
      1,
      "Test recording | ⚠ Nothing from the speakers | open | [Test again]",
    ],
    [
      { selfTest: { running: false, result: { micOk: true, systemOk: true }, error: null, systemPassed: true } },
      1,
      "Test recording passed | norv hears you and what your computer plays. | done | [Test again]",
    ],
    [{ transcriptionEngine: "openAI", model: { isDownloaded: false } }, 2, "Prepare transcription | Transcription runs with the cloud engine you chose. | done"],
    [
      { model: { isDownloaded: false, isPreparing: true } },
      2,
      "Prepare transcription | One-time download. You can record already — norv transcribes as soon as it is ready. | open",
    ],
    [
      { model: { isDownloaded: false, downloadError: { offline: true } } },
      2,
      "Prepare transcription | ⚠ Not loaded · No connection. Recordings are saved and transcribed later. | open | [Try again]",
    ],
    [
      { model: { isDownloaded: false, downloadError: "HTTP 500" } },
      2,
      "Prepare transcription | ⚠ Not loaded · Download failed. Recordings are saved and transcribed later. | open | [Try again]",
    ],
    [
      { model: { isDownloaded: false } },
      2,
      "Prepare transcription | One-time download. You can record already — norv transcribes as soon as it is ready. | open | [Download]",
    ],
  ])("with %j step %d reads %j", (fields, index, line) => expect(lines(fields as Partial<ChecklistInput>)[index]).toEqual(line));

  it.each([
    [{ localModels: null }, "Prepare summaries | Built-in model. One-time download, nothing leaves this computer. | open"],
    [
      { localModels: [model({ id: "embed", embedding: true, installed: true }), model({ id: "small", bytes: 1_280_000_000 }), model({})], integratedModel: "qwen" },
      "Prepare summaries | Built-in model, 2.7 GB. One-time download, nothing leaves this computer. | open | [Download]",
    ],
    [{ localModels: [model({ bytes: 1_280_000_000 })] }, "Prepare summaries | Built-in model, 1.3 GB. One-time download, nothing leaves this computer. | open | [Download]"],
    [{ localModels: [model({})], summaryDownloadRunning: true }, "Prepare summaries | One-time download, runs in the background. | open"],
    [{ localModels: [model({})], summaryDownloadError: "No space left" }, "Prepare summaries | ⚠ Not loaded · No space left | open | [Try again]"],
    [{ localModels: [model({ installed: true })] }, "Summaries ready |  | done"],
  ])("with the built-in backend and %j the summaries step reads %j", (fields, line) => {
    expect(lines({ backend: "integrated", ...fields } as Partial<ChecklistInput>)[3]).toEqual(line);
  });

  it("downloads the model it names", () => {
    const downloadSummaryModel = vi.fn();
    const steps = checklistSteps(input({ backend: "integrated", localModels: [model({ id: "m1" })], downloadSummaryModel }));
    steps[3]!.action!.run();
    expect(downloadSummaryModel).toHaveBeenCalledWith(expect.objectContaining({ id: "m1" }));
  });

  it.each([
    [0, 0],
    [-1, 0],
    [1, 1],
    [2, 1],
    [0.001, 0],
    [0.1, 2 / 3],
  ])("puts a peak of %d at %d of the meter", (peak, ratio) => expect(peakRatio(peak)).toBeCloseTo(ratio, 6));

  it("writes German gigabytes with a comma", () => {
    translator.setLanguage("de");
    expect(gigabytes(2_710_000_000)).toBe("2,7");
  });

  it.each([
    [{ status: "activePortal", trigger: "Super+D" }, "Ctrl+Shift+D", "Super+D"],
    [{ status: "rejected", trigger: "Super+D" }, "Ctrl+Shift+D", "Ctrl+Shift+D"],
    [undefined, "", "Ctrl+Alt+X"],
  ])("takes %j with the setting %j as %j", (hotkey, setting, accelerator) => expect(effectiveAccelerator(hotkey, setting)).toBe(accelerator));
});

describe("self-test store", () => {
  it("remembers a passed system-audio test across pages and keeps an error text", async () => {
    const run = vi.spyOn(api, "runRecordingSelfTest").mockResolvedValueOnce({ micOk: true, systemOk: true, message: "" });
    const store = resetSelfTest();
    expect(store.systemPassed).toBe(false);
    const first = store.run();
    void store.run();
    await first;
    expect(run).toHaveBeenCalledOnce();
    expect(localStorage.getItem(systemAudioPassedKey)).toBe("1");
    expect(resetSelfTest().systemPassed).toBe(true);

    run.mockRejectedValueOnce("The audio server is gone.");
    const again = resetSelfTest();
    await again.run();
    expect([again.running, again.error]).toEqual([false, "The audio server is gone."]);
  });
});

describe("summary model download", () => {
  it("reloads the models while it runs, sends a request id, and keeps a failure's text", async () => {
    vi.useFakeTimers();
    const list = vi.spyOn(api, "getLocalAiModels").mockResolvedValue([model({ downloadedBytes: 10 })]);
    let fail!: (reason: unknown) => void;
    const install = vi.spyOn(api, "installLocalAiModel").mockReturnValue(new Promise((_, reject) => (fail = reject)));
    const download = resetSummaryDownload();
    const started = download.start(model({}));
    expect(download.running).toBe(true);
    expect(install).toHaveBeenCalledWith("qwen", expect.stringMatching(/^[0-9a-f-]{36}$/));
    await vi.advanceTimersByTimeAsync(modelPollMs * 3);
    expect(list).toHaveBeenCalledTimes(3);
    fail("Model downloads require the desktop app.");
    await started;
    expect([download.running, download.error]).toEqual([false, "Model downloads require the desktop app."]);
    // Once more after the end, then no more polling.
    expect(list).toHaveBeenCalledTimes(4);
    await vi.advanceTimersByTimeAsync(modelPollMs * 3);
    expect(list).toHaveBeenCalledTimes(4);
  });
});
