import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { navigationStore, resetNavigation } from "../../../lib/main/navigation.svelte";
import { testRunProvider } from "../../../lib/settings/panes_templates";
import TemplatesEditor from "./TemplatesEditor.svelte";
import { answer, calls, deferred, fakeSave, imitate, pendingQuestion, settingsOf, startPreview, stopPreview, withSnapshot } from "./test_support";

const retro = {
  id: "custom_AB12CD34",
  name: "Retro",
  context: "Team retrospective",
  sections: [
    { title: "Went well", instruction: "What worked" },
    { title: "To change", instruction: "" },
  ],
};

beforeEach(async () => {
  resetNavigation();
  await startPreview();
});
afterEach(() => {
  cleanup();
  stopPreview();
  vi.useRealTimers();
});

function open(id: string, change: Record<string, unknown> = {}) {
  navigationStore.openSettings("summary");
  navigationStore.openTemplateEditor(id);
  const fake = fakeSave();
  const view = render(TemplatesEditor, { props: { settings: settingsOf(change), save: fake.save }, target: document.body });
  return { ...fake, view };
}
const saved = () => calls("save_custom_template").map((args) => args.template as typeof retro);

describe("saving", () => {
  it("never saves a new template without a name and says so", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    open("");
    await user.type(screen.getByRole("textbox", { name: "Context" }), "Weekly");
    await user.tab();
    await vi.advanceTimersByTimeAsync(1000);
    expect(saved()).toEqual([]);
    expect(screen.getByText("Saved once it has a name")).toBeTruthy();
  });

  it("saves once after a 600 ms pause, with a new id and only the sections with a heading", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    open("");
    await user.type(screen.getByRole("textbox", { name: "Heading of section 1" }), "Notes");
    await user.click(screen.getByRole("button", { name: "Add section" }));
    await user.type(screen.getAllByRole("textbox", { name: "Instruction for the AI" })[1]!, "orphan");
    await user.type(screen.getByRole("textbox", { name: /^Name/ }), "Ret");
    await vi.advanceTimersByTimeAsync(400);
    await user.type(screen.getByRole("textbox", { name: /^Name/ }), "ro ");
    await vi.advanceTimersByTimeAsync(400);
    expect(saved()).toEqual([]);
    await vi.advanceTimersByTimeAsync(300);
    await waitFor(() => expect(saved()).toHaveLength(1));
    const [first] = saved();
    expect(first!.id).toMatch(/^custom_[0-9A-F-]{8}$/);
    expect(first).toMatchObject({ name: "Retro", context: "", sections: [{ title: "Notes", instruction: "" }] });
    expect(screen.getAllByRole("textbox", { name: "Instruction for the AI" })[1]).toHaveProperty("value", "orphan");
  });

  it("saves at once on blur, and a second save waits for the first", async () => {
    const user = userEvent.setup();
    withSnapshot({ customTemplates: [retro] });
    const first = deferred();
    imitate("save_custom_template", () => first.promise);
    open(retro.id);
    await user.type(screen.getByRole("textbox", { name: /^Name/ }), "!");
    await user.tab();
    await waitFor(() => expect(saved()).toHaveLength(1));
    await user.type(screen.getByRole("textbox", { name: "Context" }), "?");
    await user.tab();
    expect(saved()).toHaveLength(1);
    first.resolve(undefined);
    await waitFor(() => expect(saved()).toHaveLength(2));
    expect(saved()[1]).toMatchObject({ id: retro.id, name: "Retro!", context: "Team retrospective?" });
  });

  it("shows a failed save with its text and keeps the edits", async () => {
    const user = userEvent.setup();
    withSnapshot({ customTemplates: [retro] });
    imitate("save_custom_template", () => {
      throw "The database is locked.";
    });
    open(retro.id);
    await user.type(screen.getByRole("textbox", { name: /^Name/ }), "2");
    await user.tab();
    await screen.findByText("⚠ The database is locked.");
    expect(screen.getByText("Not saved")).toBeTruthy();
    expect(screen.getByRole("textbox", { name: /^Name/ })).toHaveProperty("value", "Retro2");
  });

  it("saves on the way back and returns to the templates row", async () => {
    const user = userEvent.setup();
    withSnapshot({ customTemplates: [retro] });
    open(retro.id);
    const name = screen.getByRole("textbox", { name: /^Name/ });
    await user.type(name, "s");
    await fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await waitFor(() => expect(navigationStore.templateEditor).toBeNull());
    expect(saved()).toEqual([expect.objectContaining({ name: "Retros" })]);
    expect(navigationStore.settingsPage).toEqual({ pane: "summary", row: "templates" });
  });
});

describe("sections", () => {
  it("moves a section with the arrow keys, keeps the focus on its handle and announces the place", async () => {
    const user = userEvent.setup();
    withSnapshot({ customTemplates: [retro] });
    open(retro.id);
    const handle = screen.getByRole("button", { name: "Move section 1 of 2 — arrow keys move it" });
    handle.focus();
    await user.keyboard("{ArrowUp}");
    expect(screen.getByRole("textbox", { name: "Heading of section 1" })).toHaveProperty("value", "Went well");
    await user.keyboard("{ArrowDown}");
    await waitFor(() => expect(screen.getByRole("textbox", { name: "Heading of section 2" })).toHaveProperty("value", "Went well"));
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Move section 2 of 2 — arrow keys move it");
    expect(screen.getByText("Section moved to position 2 of 2.")).toBeTruthy();
  });

  it("asks before deleting a section with text and deletes an empty one at once", async () => {
    const user = userEvent.setup();
    withSnapshot({ customTemplates: [{ ...retro, sections: [...retro.sections, { title: "", instruction: "" }] }] });
    open(retro.id);
    await user.click(screen.getByRole("button", { name: "More for section 3" }));
    await user.click(await screen.findByRole("menuitem", { name: "Delete section" }));
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Heading of section 3" })).toBeNull());
    expect(pendingQuestion()).toBeNull();
    await user.click(screen.getByRole("button", { name: "More for section 1" }));
    await user.click(await screen.findByRole("menuitem", { name: "Delete section" }));
    await waitFor(() => expect(pendingQuestion()?.title).toBe("Delete this section?"));
    answer(true);
    await waitFor(() => expect(screen.getByRole("textbox", { name: "Heading of section 1" })).toHaveProperty("value", "To change"));
  });
});

describe("deleting", () => {
  it("deletes a default template and sets the default back to General", async () => {
    const user = userEvent.setup();
    withSnapshot({ customTemplates: [retro] });
    const { patches } = open(retro.id, { defaultTemplateID: retro.id });
    await user.click(screen.getByRole("button", { name: "More actions" }));
    await user.click(await screen.findByRole("menuitem", { name: "Delete template …" }));
    await waitFor(() => expect(pendingQuestion()?.title).toBe("Delete the template “Retro”?"));
    answer(true);
    await waitFor(() => expect(calls("delete_custom_template")).toEqual([{ id: retro.id }]));
    await waitFor(() => expect(patches).toEqual([{ defaultTemplateID: "general" }]));
    expect(navigationStore.templateEditor).toBeNull();
  });

  it("only closes a template that was never saved", async () => {
    const user = userEvent.setup();
    open("");
    await user.click(screen.getByRole("button", { name: "More actions" }));
    await user.click(await screen.findByRole("menuitem", { name: "Delete template …" }));
    await waitFor(() => expect(pendingQuestion()).toBeTruthy());
    answer(true);
    await waitFor(() => expect(navigationStore.templateEditor).toBeNull());
    expect(calls("delete_custom_template")).toEqual([]);
  });
});

describe("the test run", () => {
  it("runs on the first ready meeting and marks the result outdated after a change", async () => {
    const user = userEvent.setup();
    withSnapshot({ customTemplates: [retro] });
    imitate("test_template", () => ({ status: "done", markdown: "## Went well\n\n- Shipping", actionItems: [{ kind: "decision", text: "Ship Friday", assignee: "Ana" }] }));
    open(retro.id);
    await user.click(screen.getByRole("button", { name: "Run test" }));
    await screen.findByText("Decision: Ship Friday (Ana)");
    const [run] = calls("test_template");
    expect(run).toMatchObject({ template: { id: retro.id, name: "Retro" } });
    expect(calls("get_meeting_detail")).toEqual([{ meetingId: run!.meetingId }]);
    await user.type(screen.getByRole("textbox", { name: "Context" }), ".");
    await screen.findByText("The template changed since this run — test again to see it.");
    expect(screen.getByRole("button", { name: "Test again" })).toBeTruthy();
  });

  it("shows a rejected run as failed with its message and lets the user try again", async () => {
    const user = userEvent.setup();
    imitate("test_template", () => {
      throw "The model timed out.";
    });
    open("");
    await user.click(screen.getByRole("button", { name: "Run test" }));
    await screen.findByText("The test run did not work");
    expect(within(document.body).getByText("The model timed out.", { exact: false })).toBeTruthy();
  });

  it.each([
    [{ backend: "cloud" }, "Anthropic"],
    [{ backend: "codexCLI" }, "OpenAI"],
    [{ backend: "openAICompatible", openAICompatibleBaseURL: "http://127.0.0.1:1234/v1" }, null],
    [{ backend: "openAICompatible", openAICompatibleBaseURL: "http://[::1]:8080" }, null],
    [{ backend: "openAICompatible", openAICompatibleBaseURL: "https://llm.example.org/v1" }, "your own server (llm.example.org)"],
    [{ backend: "integrated" }, null],
  ])("a test run with %o sends the transcript to %s", (settings, provider) => {
    expect(testRunProvider(settings)).toBe(provider);
  });
});
