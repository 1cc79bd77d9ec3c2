import { cleanup, render, screen, waitFor } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, setToastSink } from "../../lib/commands";
import { translator } from "../../lib/i18n/translate.svelte";
import { navigationStore, resetNavigation } from "../../lib/main/navigation.svelte";
import { exampleQuestions } from "../../lib/palette/ask_across.svelte";
import { appStore } from "../../lib/stores/app.svelte";
import AskAcrossView from "./AskAcrossView.svelte";

let toasts: string[];

beforeEach(() => {
  translator.setLanguage("en");
  resetNavigation();
  toasts = [];
  setToastSink((text) => toasts.push(text));
  appStore.apply({
    settings: { uiLanguage: "en" },
    meetings: [
      { id: 1, title: "Weekly sync", kind: "meeting", status: "ready" },
      { id: 2, title: "Idea", kind: "note", status: "ready" },
    ],
    people: [{ name: "ME" }, { name: "Speaker 2" }, { name: "  " }, { name: "Mé" }],
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  appStore.reset();
  cleanup();
});

describe("exampleQuestions", () => {
  it("names the first ready meeting and a real person, and asks about themes once three meetings are ready", () => {
    expect(exampleQuestions([{ title: "Weekly sync", status: "processing" }, { title: "Kickoff", status: "ready" }], [{ name: "Me" }, { name: " Sam " }])).toEqual([
      "Summarize “Kickoff”",
      "What did I last discuss with Sam?",
      "What action items are still open?",
      "What were the key decisions recently?",
    ]);
    const three = [1, 2, 3].map((n) => ({ title: `M${n}`, status: "ready" }));
    expect(exampleQuestions(three, []).at(-1)).toBe("What were the recurring themes across my recent meetings?");
  });
});

describe("AskAcrossView", () => {
  it("asks an example, drops a failed question from the thread and reports it", async () => {
    vi.spyOn(api, "askAcross").mockRejectedValueOnce("The AI service is not reachable.");
    const user = userEvent.setup();
    render(AskAcrossView);
    expect(screen.getAllByRole("button").map((button) => button.textContent?.trim())).toContain("What did I last discuss with Mé?");
    await user.click(screen.getByRole("button", { name: "Summarize “Weekly sync”" }));
    await waitFor(() => expect(toasts).toEqual(["⚠ The AI service is not reachable."]));
    expect(screen.queryByText("Summarize “Weekly sync”", { selector: "[data-role=user]" })).toBeNull();
    expect(screen.getByText("Ask your meeting history")).toBeTruthy();
  });

  it("opens a note's source without a time and a meeting's at its time", async () => {
    vi.spyOn(api, "askAcross").mockResolvedValue({
      answer: "Two things.",
      sources: [
        { meetingId: 2, meetingTitle: "Idea", meetingDate: "2026-03-01", speaker: null, startMs: 5000, snippet: "a note" },
        { meetingId: 1, meetingTitle: "Weekly sync", meetingDate: "2026-03-02", speaker: "Sam", startMs: 65_000, snippet: "the budget" },
      ],
    });
    const user = userEvent.setup();
    render(AskAcrossView);
    await user.type(screen.getByRole("textbox", { name: "Ask across your meetings…" }), "what changed?{Enter}");
    const sources = await screen.findByRole("region", { name: "Sources" });
    const [note, meeting] = sources.querySelectorAll("button");
    expect(meeting!.textContent).toContain("Mar 2, 2026 · 01:05 · Sam");
    await user.click(note!);
    expect([navigationStore.section, navigationStore.selectedNoteId, navigationStore.requestedTranscriptTimeMs]).toEqual(["notes", 2, null]);
    await user.click(meeting!);
    expect([navigationStore.section, navigationStore.selectedMeetingId, navigationStore.requestedTranscriptTimeMs]).toEqual(["meetings", 1, 65_000]);
  });
});
