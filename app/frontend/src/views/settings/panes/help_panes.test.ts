import { cleanup, render, screen, waitFor, within } from "@testing-library/svelte";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { navigationStore, resetNavigation } from "../../../lib/main/navigation.svelte";
import { feedbackMail, feedbackProblem, systemLine } from "../../../lib/settings/panes_help";
import { feedback } from "../../../lib/ui/feedback.svelte";
import AboutPane from "./AboutPane.svelte";
import FeedbackDialog from "./FeedbackDialog.svelte";
import HelpPane from "./HelpPane.svelte";
import { calls, deferred, fakeSave, imitate, settingsOf, startPreview, stopPreview } from "./test_support";

beforeEach(async () => {
  resetNavigation();
  await startPreview();
});
afterEach(() => {
  cleanup();
  stopPreview();
});

describe("feedback rules", () => {
  it.each([
    ["   ", "", "empty"],
    ["x".repeat(8001), "", "tooLong"],
    [" " + "x".repeat(8000) + " ", "", null],
    ["Hi", "ana@example", "email"],
    ["Hi", "a b@example.com", "email"],
    ["Hi", "ana@example.com", null],
    ["Hi", "  ", null],
  ])("message %j with e-mail %j gives %s", (message, email, problem) => {
    expect(feedbackProblem(message, email)).toBe(problem);
  });

  it("names the session in the system line when it is known", () => {
    expect(systemLine({ appVersion: "1.2.0", capabilities: { platform: "linux", session: "wayland" } })).toBe("norv 1.2.0 · Linux (wayland)");
    expect(systemLine({ appVersion: "1.2.0", capabilities: { platform: "linux", session: null } })).toBe("norv 1.2.0 · Linux");
    expect(systemLine(null)).toBe("norv");
  });

  it("writes the mail body with or without the system line", () => {
    expect(feedbackMail(" Broken ", "norv 1 · Linux", "norv: Feedback")).toBe(
      "mailto:feedback@norv.app?subject=norv%3A%20Feedback&body=Broken%0A%0A--%0Anorv%201%20%C2%B7%20Linux",
    );
    expect(feedbackMail("Broken", null, "norv: Feedback")).toMatch(/&body=Broken$/);
  });
});

describe("the Help pane", () => {
  it("creates one diagnostics package at a time and says where it went", async () => {
    const user = userEvent.setup();
    const made = deferred<string>();
    imitate("create_diagnostics_bundle", () => made.promise);
    render(HelpPane, { props: { settings: settingsOf(), save: fakeSave().save } });
    const button = screen.getByRole("button", { name: "Create package …" });
    await user.click(button);
    await user.click(button);
    made.resolve("/tmp/norv-diagnostics.zip");
    await waitFor(() => expect(feedback.toast?.message).toBe("Diagnostics package saved — look through it before you share it."));
    expect(calls("create_diagnostics_bundle")).toHaveLength(1);
  });

  it("opens feedback and the log folder and shows the system line", async () => {
    const user = userEvent.setup();
    render(HelpPane, { props: { settings: settingsOf(), save: fakeSave().save } });
    await user.click(within(document.querySelector('[data-settings-row="help-feedback"]') as HTMLElement).getByRole("button"));
    expect(navigationStore.feedbackOpen).toBe(true);
    await user.click(screen.getByRole("button", { name: "Open log folder" }));
    await waitFor(() => expect(calls("open_log_folder")).toHaveLength(1));
    expect(screen.getByText(/^norv 0\.1\.0-mock · Linux/)).toBeTruthy();
  });
});

describe("the feedback dialog", () => {
  const openDialog = () => {
    navigationStore.feedbackOpen = true;
    render(FeedbackDialog);
  };

  it("sends the trimmed text with the system line, leaves out an empty e-mail, and thanks", async () => {
    const user = userEvent.setup();
    openDialog();
    const send = screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    await user.type(screen.getByRole("textbox", { name: "What happened?" }), "  It froze  ");
    await user.click(screen.getByRole("checkbox", { name: /Attach the logs/ }));
    await user.click(screen.getByRole("radio", { name: "Idea" }));
    expect(screen.queryByRole("checkbox", { name: /Attach the logs/ })).toBeNull();
    await user.click(send);
    await waitFor(() => expect(calls("send_feedback")).toHaveLength(1));
    expect(calls("send_feedback")[0]).toEqual({ kind: "idea", message: "It froze", system: expect.stringMatching(/^norv /), includeLogs: false });
    await waitFor(() => expect(navigationStore.feedbackOpen).toBe(false));
    expect(feedback.toast?.message).toBe("Thank you! It arrived – we read every message ourselves.");
  });

  it("blocks an incomplete e-mail address once the field was left", async () => {
    const user = userEvent.setup();
    openDialog();
    await user.type(screen.getByRole("textbox", { name: "What happened?" }), "Crash");
    await user.type(screen.getByRole("textbox", { name: /E-mail for a reply/ }), "ana@example");
    await user.tab();
    expect(screen.getByText("This address looks incomplete.")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Send" }));
    expect(calls("send_feedback")).toEqual([]);
  });

  it("keeps the text after a failed send and offers the e-mail program without the system line when it is off", async () => {
    const user = userEvent.setup();
    imitate("send_feedback", () => {
      throw "offline";
    });
    openDialog();
    await user.type(screen.getByRole("textbox", { name: "What happened?" }), "Crash");
    await user.click(screen.getByRole("checkbox", { name: /Include version and system/ }));
    expect(screen.getByText("Only your text")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Send" }));
    await screen.findByText("Sending did not work", { exact: false });
    expect(calls("send_feedback")[0]).not.toHaveProperty("system");
    await user.click(screen.getByRole("button", { name: "Send by e-mail" }));
    await waitFor(() => expect(calls("open_external")).toEqual([{ target: "mailto:feedback@norv.app?subject=norv%3A%20Feedback&body=Crash" }]));
    expect(screen.getByRole("textbox", { name: "What happened?" })).toHaveProperty("value", "Crash");
  });
});

describe("the About pane", () => {
  it("shows the version and lists the acknowledged models", async () => {
    const user = userEvent.setup();
    render(AboutPane, { props: { settings: settingsOf(), save: fakeSave().save } });
    expect(screen.getByText("Version 0.1.0-mock")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Licenses & acknowledgements" }));
    const dialog = await screen.findByRole("dialog", { name: "Acknowledgements" });
    expect(within(dialog).getByText("Parakeet TDT 0.6B v3")).toBeTruthy();
    expect(within(dialog).getByText("Speaker embedding · Apache 2.0")).toBeTruthy();
  });
});
