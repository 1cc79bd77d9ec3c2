import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { navigationStore, resetNavigation } from "../../../lib/main/navigation.svelte";
import ModelsPane from "./ModelsPane.svelte";
import SummaryPane from "./SummaryPane.svelte";
import {
  answer,
  calls,
  deferred,
  fakeSave,
  imitate,
  pendingQuestion,
  settingsOf,
  startPreview,
  stopPreview,
  withSnapshot,
} from "./test_support";

beforeEach(async () => {
  resetNavigation();
  await startPreview();
});
afterEach(() => {
  cleanup();
  stopPreview();
});

const qwen = { id: "qwen2b", label: "Qwen 2B", bytes: 1.28e9, downloadedBytes: 0, installed: false, embedding: false };
const qwen4 = { id: "qwen4b", label: "Qwen 4B", bytes: 2.71e9, downloadedBytes: 0, installed: true, embedding: false };
const embed = { id: "embed", label: "Embedding", bytes: 3e8, downloadedBytes: 1e8, installed: false, embedding: true };

function renderSummary(change: Record<string, unknown> = {}) {
  const fake = fakeSave();
  render(SummaryPane, { props: { settings: settingsOf(change), save: fake.save } });
  return fake;
}

describe("the Summary pane", () => {
  it("asks before switching to a cloud backend and saves only when agreed", async () => {
    const user = userEvent.setup();
    const fake = renderSummary();
    await user.click(screen.getByRole("radio", { name: /Claude Haiku 4\.5/ }));
    await waitFor(() => expect(pendingQuestion()?.title).toBe("Switch to Claude Haiku 4.5?"));
    expect(pendingQuestion()?.message).toContain("sent to Anthropic");
    answer(false);
    await waitFor(() => expect(screen.getByRole("radio", { name: /On this device/ }).getAttribute("aria-checked")).toBe("true"));
    expect(fake.patches).toEqual([]);

    await user.click(screen.getByRole("radio", { name: /Codex CLI/ }));
    await waitFor(() => expect(pendingQuestion()?.message).toContain("sent to OpenAI"));
    answer(true);
    await waitFor(() => expect(fake.patches).toEqual([{ backend: "codexCLI" }]));
  });

  it("offers Ollama behind more options and keeps them open once a local server is saved", async () => {
    const user = userEvent.setup();
    renderSummary();
    expect(screen.queryByRole("radio", { name: /Ollama/ })).toBeNull();
    await user.click(screen.getByRole("button", { name: "More options (Ollama, own server)" }));
    expect(screen.getByRole("radio", { name: /Ollama/ })).toBeTruthy();
    cleanup();
    renderSummary({ backend: "local" });
    expect(screen.getByRole("radio", { name: /Ollama/ })).toBeTruthy();
    expect(screen.queryByRole("button", { name: /More options|Fewer options/ })).toBeNull();
  });

  it("saves an emptied Ollama address as the default and switches to a list once models are found", async () => {
    const user = userEvent.setup();
    imitate("refresh_ollama_models", () => []);
    withSnapshot({ availableOllamaModels: [] });
    const fake = renderSummary({ backend: "local", ollamaModel: "llama3" });
    const address = screen.getByRole("textbox", { name: "Server URL" });
    await user.clear(address);
    await user.tab();
    expect(fake.patches).toContainEqual({ ollamaBaseUrl: "http://localhost:11434" });
    await waitFor(() => expect(screen.getByRole("textbox", { name: "Ollama model" })).toBeTruthy());

    imitate("refresh_ollama_models", () => ["qwen3.5:9b", "gemma3"]);
    await user.click(screen.getByRole("button", { name: "Refresh model list" }));
    const choice = await screen.findByRole("button", { name: /Ollama model/ });
    expect(choice.textContent).toContain("llama3 (not installed)");
  });

  it.each([
    ["claude-sonnet-4", "Claude Sonnet"],
    ["opus", "Claude Opus"],
    ["gpt-5", "Claude Haiku"],
  ])("shows a stored Claude Code model %s as %s", (stored, shown) => {
    renderSummary({ backend: "claudeCode", claudeCodeModel: stored });
    expect(screen.getByRole("button", { name: /Model/ }).textContent).toContain(shown);
  });

  it("shows the connection test's answer and a rejected test with the warning mark", async () => {
    const user = userEvent.setup();
    imitate("check_summary_backend", () => ({ ok: true, message: "Connection successful." }));
    renderSummary({ backend: "cloud" });
    await user.click(screen.getByRole("button", { name: "Test connection" }));
    await screen.findByText("✓ Connection successful.");
    imitate("check_summary_backend", () => {
      throw "No API key saved.";
    });
    await user.click(screen.getByRole("button", { name: "Test connection" }));
    await screen.findByText("⚠ No API key saved.");
  });

  it("stores an API key through the credential command and keeps no copy of it", async () => {
    const user = userEvent.setup();
    renderSummary({ backend: "cloud" });
    const field = screen.getByLabelText("Anthropic API key") as HTMLInputElement;
    expect(field.type).toBe("password");
    await user.type(field, "  sk-ant-123\t");
    await user.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(calls("set_secret")).toEqual([{ kind: "anthropic", value: "sk-ant-123" }]));
    await waitFor(() => expect(field.value).toBe(""));
    expect(document.body.innerHTML).not.toContain("sk-ant-123");
  });

  it("shows a failed credential save under the field and keeps the typed text for another try", async () => {
    const user = userEvent.setup();
    imitate("set_secret", () => {
      throw "The credential store is locked.";
    });
    withSnapshot({ secrets: { anthropic: true } });
    renderSummary({ backend: "cloud" });
    const field = screen.getByLabelText("Anthropic API key") as HTMLInputElement;
    expect(field.placeholder).toBe("Saved");
    await user.type(field, "sk-new{Enter}");
    await screen.findByText("⚠ The credential store is locked.");
    expect(field.value).toBe("sk-new");
  });

  it("turns the header line to Not saved when a save fails", async () => {
    const user = userEvent.setup();
    const fake = renderSummary({ backend: "claudeCode" });
    fake.state.fail = true;
    await user.click(screen.getByRole("button", { name: /Model/ }));
    await user.click(await screen.findByRole("menuitemradio", { name: "Claude Opus" }));
    await screen.findByText("Not saved");
    expect(fake.patches).toEqual([{ claudeCodeModel: "opus" }]);
  });

  it("lists the built-in models with their state and opens the Models pane", async () => {
    const user = userEvent.setup();
    imitate("get_local_ai_models", () => [qwen, qwen4, embed]);
    renderSummary({ integratedModel: "qwen4b" });
    await screen.findByText("Ready");
    await user.click(screen.getByRole("button", { name: "Models ›" }));
    expect(navigationStore.settingsPage).toEqual({ pane: "models" });
  });

  it("edits, adds and deletes own templates after asking", async () => {
    const user = userEvent.setup();
    withSnapshot({ customTemplates: [{ id: "t1", name: "Retro" }] });
    renderSummary();
    const row = screen.getByText("Retro").closest("[data-settings-row]") as HTMLElement;
    expect(row.dataset.settingsRow).toBe("templates");
    await user.click(within(row).getByRole("button", { name: "Edit ›" }));
    expect(navigationStore.templateEditor).toEqual({ id: "t1" });
    await user.click(screen.getByRole("button", { name: "Add template" }));
    expect(navigationStore.templateEditor).toEqual({ id: "" });
    await user.click(within(row).getByRole("button", { name: "More" }));
    await user.click(await screen.findByRole("menuitem", { name: "Delete…" }));
    await waitFor(() => expect(pendingQuestion()?.title).toBe("Delete “Retro”?"));
    answer(true);
    await waitFor(() => expect(calls("delete_custom_template")).toEqual([{ id: "t1" }]));
  });
});

function renderModels(change: Record<string, unknown> = {}) {
  const fake = fakeSave();
  const view = render(ModelsPane, { props: { settings: settingsOf(change), save: fake.save } });
  return { ...fake, view };
}

describe("the Models pane", () => {
  it("downloads one built-in model at a time, polls while it runs and cancels with its request id", async () => {
    const user = userEvent.setup();
    const install = deferred();
    let polls = 0;
    imitate("get_local_ai_models", () => {
      polls += 1;
      return [qwen, { ...embed, downloadedBytes: 0 }];
    });
    imitate("install_local_ai_model", () => install.promise);
    renderModels();
    const row = (await screen.findByText("Qwen 2B")).closest("[data-settings-row]") as HTMLElement;
    await user.click(within(row).getByRole("button", { name: "Download" }));
    const [started] = calls("install_local_ai_model");
    expect(started).toMatchObject({ modelId: "qwen2b" });
    expect(String(started!.requestId)).toMatch(/^[0-9a-f-]{36}$/);
    const other = screen.getByText("Embedding").closest("[data-settings-row]") as HTMLElement;
    expect((within(other).getByRole("button", { name: "Download" }) as HTMLButtonElement).disabled).toBe(true);
    const before = polls;
    await waitFor(() => expect(polls).toBeGreaterThan(before + 1), { timeout: 3000 });

    await user.click(within(row).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(calls("cancel_local_ai_download")).toEqual([{ requestId: started!.requestId }]));
    install.reject("Download cancelled.");
    await screen.findByText("⚠ Download cancelled.");
    await waitFor(() => expect((within(other).getByRole("button", { name: "Download" }) as HTMLButtonElement).disabled).toBe(false));
  });

  it("cancels a running built-in download when the pane goes away", async () => {
    const user = userEvent.setup();
    imitate("get_local_ai_models", () => [qwen]);
    imitate("install_local_ai_model", () => new Promise(() => {}));
    const { view } = renderModels();
    await user.click(await screen.findByRole("button", { name: "Download" }));
    const [started] = calls("install_local_ai_model");
    view.unmount();
    await waitFor(() => expect(calls("cancel_local_ai_download")).toEqual([{ requestId: started!.requestId }]));
  });

  it("shows the progress of a partial download and how it resumes", async () => {
    imitate("get_local_ai_models", () => [{ ...qwen, downloadedBytes: 6.4e8 }]);
    renderModels();
    await screen.findByText("Summary, topics · 1.3 GB · Partial downloads resume when you retry.");
  });

  it.each([
    [{ isPreparing: true, downloadProgress: 0.424 }, "Loading … 42 %"],
    [{ isPreparing: true, downloadProgress: null }, "Loading …"],
    [{ isDownloaded: false, downloadError: { message: "timeout", offline: true } }, "No connection"],
    [{ isDownloaded: false, downloadError: { message: "HTTP 500", offline: false } }, "Download failed"],
  ])("shows the transcription model's state %o as %s", async (model, text) => {
    withSnapshot({ model: { isDownloaded: false, isFocusModelDownloaded: true, ...model } });
    renderModels();
    const row = screen.getByText("Transcription model").closest("[data-settings-row]") as HTMLElement;
    expect(within(row).getByText(text)).toBeTruthy();
  });

  it("names the chosen model with its size and totals what the models take", async () => {
    renderModels({ transcriptionEngine: "whisper" });
    await screen.findByText("Whisper large-v3-turbo · Transcription · 1.6 GB");
    await screen.findByText(/^676 MB on this computer/);
  });

  it("removes both speaker separation models after asking, then counts again", async () => {
    const user = userEvent.setup();
    renderModels();
    const row = screen.getByText("Speaker separation").closest("[data-settings-row]") as HTMLElement;
    await user.click(await within(row).findByRole("button", { name: "More for Speaker separation" }));
    await user.click(await screen.findByRole("menuitem", { name: "Remove…" }));
    await waitFor(() => expect(pendingQuestion()?.title).toBe("Remove Speaker separation?"));
    const counted = calls("model_storage").length;
    answer(true);
    await waitFor(() => expect(calls("delete_speech_model")).toEqual([{ id: "pyannoteSegmentation" }, { id: "speakerEmbedding" }]));
    await waitFor(() => expect(calls("model_storage").length).toBeGreaterThan(counted));
  });
});
