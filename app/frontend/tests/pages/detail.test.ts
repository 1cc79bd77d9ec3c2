import { describe, expect, inject, it } from "vitest";
import { editDiff, editedSegments } from "../../src/lib/detail/edit_diff";
import type { Segment } from "../../src/lib/detail/types";
import { pageForEachTest } from "./page";
import { decodePng } from "./png";

const page = pageForEachTest();

type Call = { cmd: string; args: Record<string, unknown> };
const calls = () => page.evaluate(() => (window as unknown as { __norvMock: { calls: Call[] } }).__norvMock.calls);
const callsOf = async (cmd: string) => (await calls()).filter((call) => call.cmd === cmd);

async function openFirstMeeting(withRail = true): Promise<void> {
  await page.goto(new URL("/", inject("previewUrl")).href);
  await page.getByRole("button", { name: /^Meetings, / }).click();
  await page.getByText("Weekly product sync", { exact: true }).first().click();
  await page.getByTestId("meeting-detail").waitFor();
  if (withRail) await page.getByRole("checkbox", { name: "Fix the two calendar sync bugs" }).waitFor();
  else await page.getByRole("heading", { name: "Overview" }).waitFor();
}

async function openEditor(): Promise<void> {
  await page.getByRole("tab", { name: "Transcript" }).click();
  await page.getByRole("button", { name: "Edit", exact: true }).click();
  await page.getByRole("textbox", { name: "Edit transcript" }).waitFor();
}

const paragraph = (index: number) => page.locator("[data-testid=transcript-editor] p[data-para]").nth(index);

// Puts the caret at the end of a paragraph with a real click and the End key.
async function caretAtEnd(index: number): Promise<void> {
  await paragraph(index).click({ position: { x: 300, y: 10 } });
  await page.keyboard.press("End");
}

describe("the meeting detail", () => {
  it("shows the summary, the rail and toggles a task at once", async () => {
    await openFirstMeeting();
    await page.getByRole("heading", { name: "Overview" }).waitFor();
    expect(await page.getByRole("heading", { name: "Tasks · 3 open" }).count()).toBe(1);
    await page.getByTestId("rail").getByText("Prepare the release notes", { exact: true }).click();
    await expect.poll(() => callsOf("toggle_action_item")).toEqual([{ cmd: "toggle_action_item", args: { id: 101, done: true } }]);
    await page.getByRole("heading", { name: "Tasks · 2 open" }).waitFor();
  });

  it("escapes markup in the summary as the UI kit does", async () => {
    await openFirstMeeting();
    await page.getByRole("button", { name: "Edit summary" }).click();
    await page.getByRole("textbox", { name: "Edit summary" }).fill('## Plan\n\n<img src=x onerror="window.__hit=1"> **bold**');
    await page.keyboard.press("Control+Enter");
    await page.getByRole("heading", { name: "Plan" }).waitFor();
    expect(await page.locator("[data-testid=summary-view] img[src=x]").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();
    expect(await page.getByText('<img src=x onerror="window.__hit=1">').count()).toBe(1);
    expect((await callsOf("update_summary_markdown"))[0]!.args.markdown).toContain("<img");
  });
});

describe("the transcript editor", () => {
  it("sends the exact diff of typed words, a new paragraph and a pasted rich text", async () => {
    await openFirstMeeting();
    await openEditor();
    const before = await page.evaluate(() => [...document.querySelectorAll("[data-testid=transcript-editor] p[data-para]")].map((p) => p.textContent));
    await caretAtEnd(0);
    await page.keyboard.type(" Really.");
    await page.keyboard.press("Enter");
    await page.keyboard.type("A new thought");
    // A paste of rich text with line breaks lands as one line of plain text.
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData("text/html", "<b>Bold</b><br><i>words</i>");
      data.setData("text/plain", " Bold\nwords");
      document.querySelector("[data-testid=transcript-editor]")!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    expect(await paragraph(1).innerHTML()).toBe("A new thought Bold words");
    expect(await page.locator("[data-testid=transcript-editor] b, [data-testid=transcript-editor] i").count()).toBe(0);
    await page.keyboard.press("Control+s");
    await expect.poll(async () => (await callsOf("apply_transcript_edit")).length).toBe(1);
    const sent = (await callsOf("apply_transcript_edit"))[0]!.args as { meetingId: number; original: Segment[]; edited: Segment[] };
    const labels = [...new Set(sent.original.map((s) => s.speakerLabel))];
    expect(labels.length).toBeGreaterThan(1);
    // What the user wrote: the first paragraph extended, a new one after it.
    const runs: Array<{ label: string; text: string }> = [];
    for (const segment of sent.original) {
      const last = runs.at(-1);
      if (last && last.label === segment.speakerLabel) last.text += " " + segment.text;
      else runs.push({ label: segment.speakerLabel, text: segment.text });
    }
    expect(runs.map((r) => r.text)).toEqual(before);
    const intended = [{ ...runs[0]!, text: runs[0]!.text + " Really." }, { label: runs[0]!.label, text: "A new thought Bold words" }, ...runs.slice(1)];
    expect(sent.meetingId).toBe(1);
    expect(sent.edited).toEqual(editedSegments(sent.original, editDiff(sent.original, intended, 1)));
    expect(sent.edited.filter((s) => s.id === 0).map((s) => s.text)).toEqual([
      // The first turn is one segment: its new text replaces it whole.
      runs[0]!.text + " Really.",
      "A new thought Bold words",
    ]);
    await page.getByRole("button", { name: "Edit", exact: true }).waitFor();
  });

  it("Ctrl+V of rich text from the clipboard inserts its plain text in one line", async () => {
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(inject("previewUrl")).origin });
    await openFirstMeeting();
    await openEditor();
    await page.evaluate(() =>
      navigator.clipboard.write([
        new ClipboardItem({
          "text/html": new Blob(["<h1>Big</h1><p><a href='https://x.example'>link</a></p>"], { type: "text/html" }),
          "text/plain": new Blob(["Big\nlink"], { type: "text/plain" }),
        }),
      ]),
    );
    const original = (await paragraph(0).textContent()) ?? "";
    await caretAtEnd(0);
    await page.keyboard.type(" ");
    await page.keyboard.press("Control+v");
    await expect.poll(() => paragraph(0).innerHTML()).toBe(original + " Big link");
    await page.keyboard.press("Control+z");
    await expect.poll(() => paragraph(0).textContent()).toBe(original + " ");
  });

  it("undoes and redoes every step of a long edit", async () => {
    await openFirstMeeting();
    await openEditor();
    const original = await paragraph(0).textContent();
    await caretAtEnd(0);
    // 210 structural steps: more than the history keeps.
    for (let i = 0; i < 105; i++) {
      await page.keyboard.press("Enter");
      await page.keyboard.press("Backspace");
    }
    await page.keyboard.type(" tail");
    const edited = await paragraph(0).textContent();
    expect(edited).toBe(original + " tail");
    const count = await page.locator("[data-testid=transcript-editor] p[data-para]").count();
    for (let i = 0; i < 200; i++) await page.keyboard.press("Control+z");
    expect(await paragraph(0).textContent()).toBe(original);
    for (let i = 0; i < 200; i++) await page.keyboard.press("Control+Shift+z");
    expect(await paragraph(0).textContent()).toBe(edited);
    expect(await page.locator("[data-testid=transcript-editor] p[data-para]").count()).toBe(count);
  });

  it("Backspace at a paragraph start merges it; saving only a speaker change sends relabels", async () => {
    await openFirstMeeting();
    await openEditor();
    const second = await paragraph(1).getAttribute("data-label");
    const first = await paragraph(0).getAttribute("data-label");
    expect(second).not.toBe(first);
    await paragraph(1).click({ position: { x: 300, y: 10 } });
    await page.keyboard.press("Home");
    await page.keyboard.press("Backspace");
    expect(await paragraph(0).getAttribute("data-label")).toBe(first);
    await page.getByRole("button", { name: "Save" }).click();
    await expect.poll(async () => (await callsOf("apply_transcript_edit")).length).toBe(1);
    const sent = (await callsOf("apply_transcript_edit"))[0]!.args as { original: Segment[]; edited: Segment[] };
    expect(sent.edited.map((s) => [s.id, s.text])).toEqual(sent.original.map((s) => [s.id, s.text]));
    const relabelled = sent.edited.filter((s, i) => s.speakerLabel !== sent.original[i]!.speakerLabel);
    expect(relabelled.length).toBeGreaterThan(0);
    expect(relabelled.every((s) => s.speakerLabel === first)).toBe(true);
  });

  it("a badge opens the speaker menu; choosing a speaker relabels the paragraph as one undo step", async () => {
    await openFirstMeeting();
    await openEditor();
    const before = await paragraph(0).getAttribute("data-label");
    await paragraph(0).click({ position: { x: 8, y: 10 } });
    const menu = page.getByRole("menu", { name: "Speaker" });
    await menu.waitFor();
    const other = menu.getByRole("menuitemradio", { checked: false }).first();
    await other.click();
    await expect.poll(() => paragraph(0).getAttribute("data-label")).not.toBe(before);
    await page.keyboard.press("Control+z");
    await expect.poll(() => paragraph(0).getAttribute("data-label")).toBe(before);
  });

  it("saving with no change sends nothing and leaves the editor", async () => {
    await openFirstMeeting();
    await openEditor();
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("button", { name: "Edit", exact: true }).waitFor();
    expect(await callsOf("apply_transcript_edit")).toEqual([]);
  });
});

describe("asking the meeting", () => {
  it("streams the answer word by word through the ask-stream event, then shows its passages", async () => {
    await openFirstMeeting();
    await page.getByRole("button", { name: /^Ask about this meeting/ }).click();
    await page.getByRole("textbox", { name: "Ask about this meeting…" }).fill("What did we decide?");
    await page.keyboard.press("Enter");
    const answer = page.getByTestId("answer");
    await expect.poll(async () => (await answer.textContent()) ?? "").toMatch(/^\s*The team agreed/);
    // A partial answer shows before the final one arrives.
    const partial = (await answer.textContent()) ?? "";
    await page.getByRole("heading", { name: "Relevant passages" }).waitFor();
    expect(partial.length).toBeLessThan(((await answer.textContent()) ?? "").length);
    const sent = (await callsOf("ask_streaming"))[0]!.args;
    expect(sent).toMatchObject({ meetingId: 1, question: "What did we decide?", history: [] });
    expect(typeof sent.requestId).toBe("string");
    // A follow-up carries the answered turn.
    await page.getByRole("textbox", { name: "Ask about this meeting…" }).fill("And who does it?");
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await callsOf("ask_streaming")).length).toBe(2);
    const history = (await callsOf("ask_streaming"))[1]!.args.history as Array<{ question: string }>;
    expect(history.map((h) => h.question)).toEqual(["What did we decide?"]);
    // A passage with a time jumps to its block in the transcript.
    await page.getByRole("button", { name: /^\[2\] / }).first().click();
    await page.getByTestId("transcript-list").waitFor();
    await expect.poll(() => page.locator("[data-block].bg-muted").count()).toBe(1);
  });
});

describe("the clip player", () => {
  it("plays a passage of the long track with range requests only", async () => {
    const media: Array<{ range: string | undefined; bytes: number }> = [];
    page.on("response", async (response) => {
      if (!response.url().includes("/__preview/media/")) return;
      const body = await response.body().catch(() => Buffer.alloc(0));
      media.push({ range: response.request().headers()["range"], bytes: body.length });
    });
    await openFirstMeeting();
    await page.getByRole("tab", { name: "Transcript" }).click();
    const block = page.locator("[data-block]").nth(2);
    await block.hover();
    await block.getByRole("button", { name: "Play this passage" }).first().click();
    await block.getByRole("button", { name: "Pause" }).waitFor();
    await expect.poll(() => media.length).toBeGreaterThanOrEqual(2);
    expect(media.every((m) => m.range !== undefined)).toBe(true);
    // The track is about 61 MB; a passage costs the header and a few seconds.
    expect(media.reduce((sum, m) => sum + m.bytes, 0)).toBeLessThan(1_000_000);
    await block.getByRole("button", { name: "Pause" }).click();
    await block.getByRole("button", { name: "Play this passage" }).first().waitFor();
  });

  it("says so when a recording cannot be played", async () => {
    await page.route("**/__preview/media/others.wav", (route) => route.fulfill({ status: 206, headers: { "Content-Range": "bytes 0-3/4" }, body: "junk" }));
    await page.route("**/__preview/media/me.wav", (route) => route.fulfill({ status: 206, headers: { "Content-Range": "bytes 0-3/4" }, body: "junk" }));
    await openFirstMeeting();
    await page.getByRole("tab", { name: "Transcript" }).click();
    const block = page.locator("[data-block]").first();
    await block.hover();
    await block.getByRole("button", { name: "Play this passage" }).first().click();
    await page.getByRole("status").filter({ hasText: "This audio can't be played." }).waitFor();
  });
});

describe("speakers", () => {
  it("a clicked word opens the speaker picker; Paragraph counts the whole block and reassigns it", async () => {
    await openFirstMeeting();
    await page.getByRole("tab", { name: "Transcript" }).click();
    const block = page.locator("[data-block]").first();
    await block.hover();
    await block.locator("[data-token]").first().click();
    const picker = page.getByTestId("speaker-picker");
    await picker.getByText("Affects 1 segment").waitFor();
    await picker.getByRole("radio", { name: "Paragraph" }).click();
    const segments = await block.evaluate((el) => new Set([...el.querySelectorAll("[data-seg]")].map((t) => t.getAttribute("data-seg"))).size);
    await picker.getByText(segments === 1 ? "Affects 1 segment" : `Affects ${segments} segments`).waitFor();
    await picker.getByRole("option", { name: /Speaker 2|Robin Patel/ }).first().click();
    await expect.poll(() => callsOf("reassign_segments")).toHaveLength(1);
    const sent = (await callsOf("reassign_segments"))[0]!.args as { segmentIds: number[]; label: string; meetingId: number };
    expect(sent.segmentIds).toHaveLength(segments);
    expect(sent.meetingId).toBe(1);
  });

  it("Alt-click on a later word splits its segment and opens the picker for the new one", async () => {
    await openFirstMeeting();
    await page.getByRole("tab", { name: "Transcript" }).click();
    const block = page.locator("[data-block]").first();
    await block.hover();
    await block.locator("[data-token='2']").first().click({ modifiers: ["Alt"] });
    await expect.poll(() => callsOf("split_segment")).toHaveLength(1);
    expect((await callsOf("split_segment"))[0]!.args).toMatchObject({ beforeToken: 2 });
    await page.getByTestId("speaker-picker").waitFor();
  });

  it("linking a speaker to a person renames the speaker; unlinking keeps the name", async () => {
    await openFirstMeeting();
    await page.getByRole("tab", { name: "Transcript" }).click();
    await page.getByRole("button", { name: /All speakers/ }).click();
    const row = page.getByTestId("speakers-popover").getByTestId("speaker-row").nth(1);
    const label = await row.getAttribute("data-label");
    await row.getByRole("button", { name: /^Linked person: / }).click();
    await page.getByRole("option", { name: /Robin Patel/ }).click();
    await expect.poll(async () => (await calls()).filter((c) => c.cmd === "assign_speaker" || c.cmd === "rename_speaker")).toEqual([
      { cmd: "assign_speaker", args: { meetingId: 1, label, personId: 3 } },
      { cmd: "rename_speaker", args: { meetingId: 1, label, name: "Robin Patel" } },
    ]);
    await row.getByRole("button", { name: "Linked person: Robin Patel" }).click();
    await page.getByRole("option", { name: "Unlink" }).click();
    await expect.poll(async () => (await calls()).filter((c) => c.cmd === "assign_speaker" || c.cmd === "rename_speaker").length).toBe(3);
    expect((await calls()).filter((c) => c.cmd === "assign_speaker").at(-1)!.args).toEqual({ meetingId: 1, label, personId: null });
  });

  it("the participants dialog starts from the linked people and adds only new names", async () => {
    await openFirstMeeting();
    await page.getByRole("tab", { name: "Transcript" }).click();
    await page.getByRole("button", { name: /All speakers/ }).click();
    await page.getByRole("button", { name: "Set participants & recompute…" }).click();
    const dialog = page.getByRole("dialog", { name: "Meeting participants" });
    await dialog.waitFor();
    expect(await dialog.getByRole("checkbox", { checked: true }).count()).toBe(3);
    const field = dialog.getByRole("textbox", { name: "Add a new person…" });
    await field.fill("alex MORGAN");
    await field.press("Enter");
    expect(await field.inputValue()).toBe("alex MORGAN");
    await field.fill("Jamie");
    await dialog.getByRole("button", { name: "Add", exact: true }).click();
    await dialog.getByRole("button", { name: "Remove Jamie" }).waitFor();
    await dialog.getByRole("button", { name: "Recompute speakers" }).click();
    await expect.poll(() => callsOf("apply_meeting_participants")).toEqual([
      { cmd: "apply_meeting_participants", args: { meetingId: 1, personIds: [1, 2, 3], newNames: ["Jamie"] } },
    ]);
  });

  it("the regenerate dialog offers the cloud engines only with their keys", async () => {
    await openFirstMeeting();
    await page.getByRole("tab", { name: "Transcript" }).click();
    await page.getByRole("button", { name: "Regenerate", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Regenerate transcript" });
    await dialog.waitFor();
    const names = await dialog.getByRole("radio").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label") ?? e.textContent?.trim()));
    expect(names.length).toBe(2);
    await dialog.getByRole("button", { name: "Regenerate" }).click();
    await expect.poll(() => callsOf("regenerate_transcript")).toEqual([{ cmd: "regenerate_transcript", args: { meetingId: 1, engine: "parakeet" } }]);
  });
});

describe("context and screenshots", () => {
  it("a screenshot in the rail opens the viewer, which pages with the arrow keys and closes with Escape", async () => {
    await openFirstMeeting();
    await page.getByTestId("rail").getByRole("button", { name: "Screenshot at 02:00" }).click();
    const viewer = page.getByRole("dialog", { name: "Screenshot" });
    await viewer.getByText("1 / 2").waitFor();
    await page.keyboard.press("ArrowRight");
    await viewer.getByText("2 / 2").waitFor();
    expect(await viewer.getByRole("button", { name: "Next screenshot" }).isDisabled()).toBe(true);
    expect(await viewer.getByRole("button", { name: "Zoom out" }).isDisabled()).toBe(true);
    await viewer.getByRole("button", { name: "Zoom in" }).click();
    expect(await viewer.getByRole("button", { name: "Zoom out" }).isDisabled()).toBe(false);
    await page.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });
  });

  it("a screenshot tile in the transcript opens the editor; its save sends the marked PNG for that screenshot, a failure keeps it open", async () => {
    await openFirstMeeting();
    await page.getByRole("tab", { name: "Transcript" }).click();
    const tile = page.getByTestId("screenshot-tile").filter({ has: page.locator("img") }).first();
    expect(await tile.getAttribute("aria-label")).toBe("Screenshot at 02:00");
    await tile.locator("..").getByRole("button", { name: "Edit screenshot…" }).click();
    const editor = page.getByRole("dialog", { name: "Screenshot" });
    const canvas = editor.getByTestId("markup-canvas");
    await canvas.waitFor();
    // The tile itself was not clicked: no viewer under the editor.
    expect(await page.getByRole("dialog", { name: "Screenshot" }).count()).toBe(1);
    const stroke = async () => {
      const box = (await canvas.boundingBox())!;
      await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.5);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.8, box.y + box.height * 0.5, { steps: 6 });
      await page.mouse.up();
    };
    await page.evaluate(() => (window as unknown as { __norvMock: { fail(c: string, m: string): void } }).__norvMock.fail("save_screenshot_annotation", "disk full"));
    await stroke();
    await editor.getByRole("button", { name: "Save" }).click();
    await page.locator(".bd-toasts").getByText("⚠ Screenshot failed: disk full").waitFor();
    expect(await canvas.isVisible()).toBe(true);

    await page.evaluate(() => (window as unknown as { __norvMock: { fail(c: string, m: null): void } }).__norvMock.fail("save_screenshot_annotation", null));
    await editor.getByRole("button", { name: "Save" }).click();
    await editor.waitFor({ state: "detached" });
    const saves = await callsOf("save_screenshot_annotation");
    expect(saves.map((call) => [call.args.meetingId, call.args.screenshotId])).toEqual([[1, 500], [1, 500]]);
    // The demo slide at its own size with the stroke across its middle.
    const png = decodePng(Buffer.from(String(saves[1]!.args.pngBase64), "base64"));
    expect([png.width, png.height]).toEqual([960, 540]);
    expect(png.pixel(480, 270)).toEqual([0xff, 0x4d, 0x2e, 255]);
    expect(png.pixel(480, 200)).not.toEqual([0xff, 0x4d, 0x2e, 255]);
  });

  it("context items sit in the timeline with their titles; only files under context/ can be opened", async () => {
    await openFirstMeeting();
    await page.getByRole("tab", { name: "Transcript" }).click();
    const cards = page.getByTestId("context-card");
    await cards.first().waitFor();
    expect(await cards.evaluateAll((els) => els.map((e) => e.getAttribute("data-kind")))).toEqual(["text", "chat", "link", "file"]);
    await cards.nth(3).getByRole("button", { name: "Open roadmap.pdf" }).click();
    await expect.poll(() => callsOf("open_external")).toEqual([
      { cmd: "open_external", args: { target: "/mock/norv/meetings/00000000-0000-4000-8000-000000000001/context/roadmap.pdf" } },
    ]);
  });
});

describe("summary and menus", () => {
  it("regenerates with the chosen template and language; Escape in the editor keeps the stored summary", async () => {
    await openFirstMeeting();
    await page.getByRole("button", { name: "Language" }).click();
    await page.getByRole("menuitemradio", { name: "German" }).click();
    await page.getByRole("button", { name: "Regenerate", exact: true }).click();
    await expect.poll(() => callsOf("regenerate_summary")).toEqual([
      { cmd: "regenerate_summary", args: { meetingId: 1, templateId: "general", outputLanguage: "de" } },
    ]);
    await page.getByRole("button", { name: "Edit summary" }).click();
    await page.getByRole("textbox", { name: "Edit summary" }).fill("thrown away");
    await page.keyboard.press("Escape");
    await page.getByRole("heading", { name: "Overview" }).waitFor();
    expect(await callsOf("update_summary_markdown")).toEqual([]);
  });

  it("deleting asks first, then clears the selection and goes back to the list", async () => {
    await openFirstMeeting();
    await page.getByRole("button", { name: "More" }).first().click();
    await page.getByRole("menuitem", { name: "Delete…" }).click();
    const dialog = page.getByRole("alertdialog").or(page.getByRole("dialog", { name: "Delete this meeting?" }));
    await dialog.getByRole("button", { name: "Delete meeting" }).click();
    await expect.poll(() => callsOf("delete_meeting")).toEqual([{ cmd: "delete_meeting", args: { meetingId: 1 } }]);
    await page.getByTestId("meeting-detail").waitFor({ state: "detached" });
  });

  it("a failed meeting says what failed; without audio there is no retry", async () => {
    await page.goto(new URL("/", inject("previewUrl")).href);
    await page.getByRole("button", { name: /^Meetings, / }).click();
    await page.getByText("Partner sync", { exact: true }).first().click();
    const failed = page.getByTestId("failed");
    await failed.getByText("Transcription failed; source audio is safe.").waitFor();
    expect(await failed.getByRole("button", { name: "Retry" }).count()).toBe(0);
  });

  it("the follow-up mail opens in the mail app with the meeting's open tasks", async () => {
    await openFirstMeeting();
    await page.getByRole("button", { name: "Write follow-up" }).click();
    await expect.poll(async () => (await callsOf("open_external")).length).toBe(1);
    const target = String((await callsOf("open_external"))[0]!.args.target);
    expect(target.startsWith("mailto:?subject=Follow-up%3A%20Weekly%20product%20sync&body=")).toBe(true);
    expect(decodeURIComponent(target.split("&body=")[1]!)).toContain("- @Alex Morgan: Follow up with the customer about onboarding\n");
  });
});

describe("layout and voice samples", () => {
  it("a narrow header moves Share into More", async () => {
    await page.setViewportSize({ width: 900, height: 800 });
    await openFirstMeeting(false);
    expect(await page.getByRole("button", { name: "Share" }).count()).toBe(0);
    // The rail is hidden at this width as well.
    expect(await page.getByTestId("rail").count()).toBe(0);
    await page.getByRole("button", { name: "More" }).first().click();
    await page.getByRole("menuitem", { name: "Share" }).waitFor();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Share" }).waitFor();
  });

  it("a speaker's voice sample shows its loudness and length and plays as a whole file", async () => {
    const media: string[] = [];
    page.on("request", (request) => request.url().includes("/__preview/media/clips/") && media.push(request.url()));
    await openFirstMeeting();
    await page.getByRole("tab", { name: "Transcript" }).click();
    await page.getByRole("button", { name: /All speakers/ }).click();
    const popover = page.getByTestId("speakers-popover");
    const sample = popover.getByTestId("voice-sample").first();
    await sample.getByText("0:03").waitFor();
    expect(await sample.locator("span[aria-hidden] > span").count()).toBe(30);
    await sample.getByRole("button", { name: "Play voice sample" }).click();
    await sample.getByRole("button", { name: "Pause" }).waitFor();
    expect(media.length).toBeGreaterThan(0);
  });
});
