import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appStore } from "../../../lib/stores/app.svelte";
import { feedback } from "../../../lib/ui/feedback.svelte";
import ResetPane from "./ResetPane.svelte";
import RetentionPane from "./RetentionPane.svelte";
import { answer, calls, fakeSave, imitate, pendingQuestion, settingsOf, startPreview, stopPreview, withSnapshot } from "./test_support";

beforeEach(startPreview);
afterEach(() => {
  cleanup();
  stopPreview();
});

function renderRetention(change: Record<string, unknown> = {}) {
  const fake = fakeSave();
  render(RetentionPane, {
    props: {
      settings: settingsOf({ audioRetentionDays: 0, audioMaxGigabytes: 0, keepDictationHistory: true, dictationRetentionDays: 30, ...change }),
      save: fake.save,
    },
  });
  return fake;
}

const pick = async (user: ReturnType<typeof userEvent.setup>, row: string, choice: string) => {
  const cell = document.querySelector(`[data-settings-row="${row}"]`) as HTMLElement;
  await user.click(within(cell).getByRole("button"));
  await user.click(await screen.findByRole("menuitemradio", { name: choice }));
};
const shownChoice = (row: string) => within(document.querySelector(`[data-settings-row="${row}"]`) as HTMLElement).getByRole("button").textContent;

describe("the Retention pane", () => {
  it("saves a looser audio limit at once", async () => {
    const user = userEvent.setup();
    const fake = renderRetention({ audioRetentionDays: 30 });
    await pick(user, "audio-retention", "90 days");
    await pick(user, "audio-retention", "Never");
    expect(calls("preview_retention")).toEqual([]);
    expect(fake.patches).toEqual([{ audioRetentionDays: 90 }, { audioRetentionDays: 0 }]);
  });

  it("asks before a stricter day limit with what goes, and a declined question saves nothing", async () => {
    const user = userEvent.setup();
    imitate("preview_retention", () => ({ audioMeetings: 4, audioBytes: 2.26e9, dictations: 0 }));
    const fake = renderRetention({ audioMaxGigabytes: 20 });
    await pick(user, "audio-retention", "30 days");
    await waitFor(() => expect(pendingQuestion()?.title).toBe("Delete audio after 30 days?"));
    expect(calls("preview_retention")).toEqual([{ audioRetentionDays: 30, audioMaxGigabytes: 20, dictationRetentionDays: 0 }]);
    expect(pendingQuestion()?.message).toBe("2.3 GB of audio from 4 meetings is deleted now. Transcripts, summaries and notes stay.");
    answer(false);
    await waitFor(() => expect(shownChoice("audio-retention")).toContain("Never"));
    expect(fake.patches).toEqual([]);

    await pick(user, "audio-retention", "30 days");
    await waitFor(() => expect(pendingQuestion()).toBeTruthy());
    answer(true);
    await waitFor(() => expect(fake.patches).toEqual([{ audioRetentionDays: 30 }]));
  });

  it.each([
    [{ audioMeetings: 0, audioBytes: 0, dictations: 0 }, null],
    [{ audioMeetings: 1, audioBytes: 4e8, dictations: 0 }, "0.4 GB of audio from 1 meeting is deleted now."],
    ["refused", "Kept audio over the limit is deleted now."],
  ])("a gigabyte limit with the preview %o warns %s", async (found, warning) => {
    const user = userEvent.setup();
    imitate("preview_retention", () => {
      if (found === "refused") throw "busy";
      return found;
    });
    const fake = renderRetention();
    await pick(user, "audio-limit", "10 GB");
    if (warning === null) {
      await waitFor(() => expect(fake.patches).toEqual([{ audioMaxGigabytes: 10 }]));
      expect(feedback.current).toBeNull();
      return;
    }
    await waitFor(() => expect(pendingQuestion()?.title).toBe("Keep at most 10 GB of audio?"));
    expect(pendingQuestion()?.message).toBe(`${warning} Transcripts, summaries and notes stay.`);
  });

  it.each([
    [3, "3 dictations — text and audio — are deleted now."],
    [1, "1 dictation — text and audio — is deleted now."],
    [-1, "Older dictations are deleted now."],
  ])("a stricter dictation limit counting %d asks: %s", async (count, warning) => {
    const user = userEvent.setup();
    imitate("preview_retention", () => {
      if (count < 0) throw "busy";
      return { audioMeetings: 0, audioBytes: 0, dictations: count };
    });
    const fake = renderRetention();
    await pick(user, "dictation-retention", "7 days");
    await waitFor(() => expect(pendingQuestion()?.title).toBe("Keep dictations for 7 days?"));
    expect(calls("preview_retention")).toEqual([{ audioRetentionDays: 0, audioMaxGigabytes: 0, dictationRetentionDays: 7 }]);
    expect(pendingQuestion()?.message).toBe(`${warning} Meetings and notes are not affected.`);
    answer(true);
    await waitFor(() => expect(fake.patches).toEqual([{ dictationRetentionDays: 7 }]));
  });

  it("lists a custom stored value in order and disables the audio limits while audio goes after transcription", () => {
    renderRetention({ audioRetentionDays: 14, deleteAudioAfterTranscription: true });
    const row = document.querySelector('[data-settings-row="audio-retention"]') as HTMLElement;
    expect((within(row).getByRole("button") as HTMLButtonElement).disabled).toBe(true);
    expect(shownChoice("audio-retention")).toContain("14 days");
    expect((screen.getByRole("switch", { name: "Keep the original audio after transcription" }).getAttribute("aria-checked"))).toBe("false");
  });

  it("saves the opposite of the keep-audio switch and shows a failed save", async () => {
    const user = userEvent.setup();
    const fake = renderRetention();
    fake.state.fail = true;
    await user.click(screen.getByRole("switch", { name: "Keep the original audio after transcription" }));
    await screen.findByText("Not saved");
    expect(fake.patches).toEqual([{ deleteAudioAfterTranscription: true }]);
  });
});

describe("the Reset pane", () => {
  const renderReset = () => render(ResetPane, { props: { settings: settingsOf(), save: fakeSave().save } });

  it("deletes the stored audio after a question naming how much, then shows the count", async () => {
    const user = userEvent.setup();
    let meetings = 3;
    imitate("preview_delete_all_audio", () => ({ meetings, bytes: 1.84e9, keptWithoutTranscript: 1 }));
    imitate("delete_all_audio", () => {
      const gone = meetings;
      meetings = 0;
      return gone;
    });
    renderReset();
    await screen.findByText("1.8 GB of audio from 3 meetings · transcripts and summaries stay.");
    const row = document.querySelector('[data-settings-row="delete-audio"]') as HTMLElement;
    await user.click(within(row).getByRole("button", { name: "Delete…" }));
    await waitFor(() => expect(pendingQuestion()?.title).toBe("Delete the stored audio?"));
    expect(pendingQuestion()?.message).toBe(
      "1.8 GB of audio from 3 meetings will be permanently deleted. Transcripts, summaries, notes and screenshots stay. " +
        "1 meeting(s) without a transcript keep their audio, so they can still be transcribed.",
    );
    expect(pendingQuestion()?.confirmLabel).toBe("Delete audio of 3 meetings");
    answer(true);
    await waitFor(() => expect(feedback.toast?.message).toBe("Audio of 3 meetings deleted."));
    await screen.findByText("No audio kept that could be deleted.");
    expect((within(row).getByRole("button", { name: "Delete…" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("asks nothing when the fresh preview finds no audio any more", async () => {
    const user = userEvent.setup();
    let meetings = 2;
    imitate("preview_delete_all_audio", () => ({ meetings, bytes: 5e8, keptWithoutTranscript: 0 }));
    renderReset();
    const row = document.querySelector('[data-settings-row="delete-audio"]') as HTMLElement;
    await screen.findByText("500 MB of audio from 2 meetings · transcripts and summaries stay.");
    meetings = 0;
    await user.click(within(row).getByRole("button", { name: "Delete…" }));
    await screen.findByText("No audio kept that could be deleted.");
    expect(feedback.current).toBeNull();
  });

  it("shows a failed audio deletion in the pane", async () => {
    const user = userEvent.setup();
    imitate("preview_delete_all_audio", () => ({ meetings: 1, bytes: 2e8, keptWithoutTranscript: 0 }));
    imitate("delete_all_audio", () => {
      throw "The media folder is read-only.";
    });
    renderReset();
    await screen.findByText("200 MB of audio from 1 meeting · transcripts and summaries stay.");
    const row = document.querySelector('[data-settings-row="delete-audio"]') as HTMLElement;
    await user.click(within(row).getByRole("button", { name: "Delete…" }));
    await waitFor(() => expect(pendingQuestion()?.confirmLabel).toBe("Delete audio of 1 meeting"));
    answer(true);
    await screen.findByText("⚠ The media folder is read-only.");
  });

  it("deletes all kept dictations after asking", async () => {
    const user = userEvent.setup();
    withSnapshot({ dictation: { ...(appStore.snapshot?.dictation as object), history: [{ id: 1 }] } });
    renderReset();
    await screen.findByText("1 kept dictations · the history is empty afterwards.");
    const row = document.querySelector('[data-settings-row="delete-dictations"]') as HTMLElement;
    await user.click(within(row).getByRole("button", { name: "Delete…" }));
    await waitFor(() => expect(pendingQuestion()?.confirmLabel).toBe("Delete 1 dictation"));
    answer(true);
    await waitFor(() => expect(calls("delete_all_dictations")).toEqual([{}]));
  });
});
