// Context for the running recording and for finished meetings, the
// screenshot editor's finish and the participants, called as the pages
// call them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "brund-support/atomic_file.h"
#include "dispatch_fixture.h"
#include "norv-app/sessions/recording_screenshots.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/dictation_state.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_meetings.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using test::Dispatch;
using test::error_of;
using test::json;

// The clipboard is examined before the recording: with both missing,
// add_meeting_context_from_clipboard answers this text and not the next one.
constexpr const char* clipboard_empty_text = "Copy text, a link, or a file before adding meeting context.";
constexpr const char* no_recording_text = "Start a meeting recording before adding context.";

// The text goes through append_quoted() so that line breaks and tabs, as in the blank-text case,
// still give valid JSON.
InvocationPayload finished_text_payload(std::int64_t meeting, const std::string& text) {
    std::string out = "{\"meetingId\":" + std::to_string(meeting) + ",\"text\":";
    brund::json::append_quoted(out, text);
    return brund::json::parse(out + "}").value();
}

class ContextCommands : public Dispatch {
protected:
    // The commands read the in-memory clipboard, so the tests neither depend on the desktop's
    // clipboard nor change it. The fixture keeps the pointer to fill it or make it fail.
    ContextCommands() {
        clipboard = std::make_shared<MemoryClipboard>();
        install_desktop_hooks(*app.state, DesktopHooks{clipboard, {}});
    }

    // A finished meeting with its folder; without a duration when none.
    std::int64_t finished_meeting(std::optional<std::int64_t> duration, bool with_folder = true) {
        // The counter gives each meeting of a test its own path. Without with_folder the path is
        // still stored in the meeting, but nothing exists there.
        const fs::path folder = app.state->folders.recordings_dir() / ("m" + std::to_string(++made));
        if (with_folder) fs::create_directories(folder);
        Meeting meeting;
        meeting.title = "Finished";
        meeting.status = MeetingStatus::Ready;
        meeting.recording_path = folder.string();
        meeting.duration_seconds = duration;
        auto id = create_meeting(app.state->db, meeting);
        // EXPECT is used because the ASSERT macros need a function that returns void; if the
        // creation fails, the id becomes 0.
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    std::vector<MeetingContextItem> items(std::int64_t meeting) {
        return fetch_context_items(app.state->db, meeting).value();
    }
    // A failing ASSERT here leaves this helper but not the test that called it.
    void copy(std::string text) { ASSERT_TRUE(clipboard->set_text(text)); }

    std::shared_ptr<MemoryClipboard> clipboard;
    int made = 0;
};

// The item's time is the meeting's duration in milliseconds: 3600 seconds become 3'600'000. A
// missing duration and one of -5 both give 0, so a timestamp is never negative in these cases.
TEST_F(ContextCommands, TypedTextGoesToTheFinishedMeetingAtItsEnd) {
    const std::int64_t hour = finished_meeting(3600);
    const std::int64_t none = finished_meeting(std::nullopt);
    const std::int64_t negative = finished_meeting(-5);
    // Drops whatever creating the meetings may have sent, so the three events counted below belong
    // to the three additions.
    app.events->clear();
    for (const std::int64_t meeting : {hour, none, negative}) {
        EXPECT_EQ(value_of("add_finished_meeting_context_text",
                           finished_text_payload(meeting, "  Budget agreed  ")),
                  nullptr);
    }
    ASSERT_EQ(items(hour).size(), 1u);
    EXPECT_EQ(items(hour)[0].timestamp_ms, 3'600'000);
    EXPECT_EQ(items(hour)[0].source, "user");
    EXPECT_EQ(items(none)[0].timestamp_ms, 0);
    EXPECT_EQ(items(negative)[0].timestamp_ms, 0);
    EXPECT_EQ(app.events->count("norv://meeting-changed"), 3u);
}

TEST_F(ContextCommands, AFinishedMeetingNeedsToExistWithItsFolder) {
    const std::int64_t without_folder = finished_meeting(60, false);
    const std::int64_t kept = finished_meeting(60);
    struct Case {
        InvocationPayload payload;
        std::string error;
    };
    // Each case breaks one thing at a time. The blank text goes to a meeting that has its folder,
    // so the text alone can be the reason for the refusal.
    const Case cases[] = {
        {finished_text_payload(987654, "note"), "This meeting no longer exists."},
        {finished_text_payload(without_folder, "note"), "This meeting has no folder for attachments."},
        {finished_text_payload(kept, " \n\t "), "Could not add meeting context: The shared text is empty."},
        {json(R"({"meetingId":1})"), test::missing("text", "add_finished_meeting_context_text")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(call("add_finished_meeting_context_text", c.payload).answer()), c.error);
    }
    // A refused text must leave no item behind in the meeting that could have taken it.
    EXPECT_TRUE(items(kept).empty());
}

// A file URL becomes a file item named after the file when the file exists. When it does not, the
// copied text is kept whole, with its prefix, as an ordinary text item.
TEST_F(ContextCommands, TheClipboardGivesAFileOrItsTextAsCopied) {
    const std::int64_t meeting = finished_meeting(10);
    const fs::path file = app.dir.path() / "slides.pdf";
    ASSERT_TRUE(brund::write_file_atomic(file, "%PDF"));
    const InvocationPayload id =
        brund::json::parse("{\"meetingId\":" + std::to_string(meeting) + "}").value();

    for (const char* blank : {"", "  \n \t"}) {
        copy(blank);
        EXPECT_EQ(error_of(call("add_finished_meeting_context_from_clipboard", id).answer()),
                  clipboard_empty_text);
        EXPECT_EQ(error_of(call("add_meeting_context_from_clipboard").answer()), clipboard_empty_text);
    }
    // A clipboard that cannot be read answers like an empty one. The failure is taken back below,
    // or the copies that follow could not be read.
    clipboard->set_failure("no clipboard");
    EXPECT_EQ(error_of(call("add_finished_meeting_context_from_clipboard", id).answer()),
              clipboard_empty_text);
    clipboard->set_failure(std::nullopt);

    copy("file://" + file.string());
    EXPECT_EQ(value_of("add_finished_meeting_context_from_clipboard", id), nullptr);
    copy("file://" + (app.dir.path() / "gone.pdf").string());
    EXPECT_EQ(value_of("add_finished_meeting_context_from_clipboard", id), nullptr);
    const auto stored = items(meeting);
    ASSERT_EQ(stored.size(), 2u);
    // Counting the kinds keeps the test free of the order in which items are fetched: two items
    // with one file among them means one of each.
    int files = 0;
    for (const auto& item : stored) {
        if (item.kind == ContextItemKind::File) {
            ++files;
            EXPECT_EQ(item.text, "slides.pdf");
        } else {
            EXPECT_EQ(item.text, "file://" + (app.dir.path() / "gone.pdf").string());
        }
    }
    EXPECT_EQ(files, 1);
    // Without a recording the clipboard's content is refused as such.
    copy("two\nlines");
    // The same command answered with the empty-clipboard text above; with usable text it gets as
    // far as the recording check.
    EXPECT_EQ(error_of(call("add_meeting_context_from_clipboard").answer()), no_recording_text);
}

// An unknown drop id is refused before the recording is looked at; a known one gets as far as the
// missing recording.
TEST_F(ContextCommands, DroppedFilesNeedAKnownDropAndARecording) {
    EXPECT_EQ(error_of(call("add_meeting_context_files", json(R"({"dropId":"0123"})")).answer()),
              "The dropped files are no longer available. Please drop them again.");
    // The two files are never created, since the refusal comes before their content matters.
    const std::string id = services.drops->add({app.dir.path() / "a.pdf", app.dir.path() / "b.pdf"});
    const InvocationPayload drop = brund::json::parse("{\"dropId\":\"" + id + "\"}").value();
    EXPECT_EQ(error_of(call("add_meeting_context_files", drop).answer()), no_recording_text);
    // The drop is kept for another try.
    EXPECT_EQ(error_of(call("add_meeting_context_files", drop).answer()), no_recording_text);
}

// Nine bytes fill exactly twelve base64 characters without padding, so the cases below can append
// a stray character at offset 12.
std::string edited_png_base64() {
    // The PNG signature and one byte: "\x89PNG\r\n\x1a\n" "A".
    return "iVBORw0KGgpB";
}

TEST_F(ContextCommands, AnEditedScreenshotIsCheckedBeforeAnythingIsWritten) {
    const fs::path target = app.state->folders.recordings_dir() / "m" / "screenshots" / "shot.png";
    // Puts an edit in place whose captured image is 16 bytes: the 8-byte signature and the word
    // "captured". It is called again after a successful finish, because that empties the slot.
    auto pend = [&] {
        *app.state->lock_screenshot_edit() =
            std::make_shared<PendingScreenshotEdit>(PendingScreenshotEdit{std::string("\x89PNG\r\n\x1a\n"
                                                                                      "captured",
                                                                                      16),
                                                                          target});
    };
    EXPECT_EQ(error_of(call("finish_screenshot_edit").answer()), "The screenshot is no longer available.");
    pend();
    struct Case {
        std::string base64;
        std::string error;
    };
    // Symbols are reported by their byte value and offsets count from 0: in "iVBOR*0K" the
    // asterisk is 42 at offset 5. A last symbol is invalid when its unused bits are not zero: "p"
    // is 41, binary 101001, and with one "=" its lowest two bits must be 0. Nine characters leave
    // one over, which cannot hold a byte. The first case decodes well and fails on the signature.
    const Case cases[] = {
        {"/9j/4AAQ", "Invalid PNG data."},  // a JPEG's first bytes
        {"iVBOR*0K", "Invalid symbol 42, offset 5."},
        {"iVBORw0KG", "Invalid input length: 9"},
        {"iVBORw0KGgp=", "Invalid last symbol 112, offset 10."},
        {"iVBORw0KGg", "Invalid padding"},
        {"iVBORw0KGgpB=", "Invalid symbol 61, offset 12."},
        {"iVBORw0KGh==", "Invalid last symbol 104, offset 9."},
        {"iVBORw0KGgpB ", "Invalid symbol 32, offset 12."},
    };
    for (const auto& c : cases) {
        std::string payload = "{\"pngBase64\":";
        brund::json::append_quoted(payload, c.base64);
        payload += '}';
        EXPECT_EQ(error_of(call("finish_screenshot_edit", json(payload.c_str())).answer()), c.error)
            << c.base64;
    }
    // None of the refused images may have created the file.
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(*app.state->lock_screenshot_edit()) << "a failed finish keeps the editor open";

    windows->clear();
    // The data URL prefix is given twice and has to be stripped both times before decoding.
    const std::string payload =
        "{\"pngBase64\":\"data:image/png;base64,data:image/png;base64," + edited_png_base64() + "\"}";
    EXPECT_EQ(value_of("finish_screenshot_edit", json(payload.c_str())), nullptr);
    // Nine bytes prove that the edited image was written and not the 16 bytes of the captured one.
    EXPECT_EQ(brund::read_file(target, 100).value_or(""), std::string("\x89PNG\r\n\x1a\n"
                                                                      "A",
                                                                      9));
    EXPECT_FALSE(*app.state->lock_screenshot_edit());
    EXPECT_EQ(windows->calls(), std::vector<std::string>{"close screenshot-editor"});

    // Without an edit the captured image is saved; never over an existing file.
    pend();
    // The target still exists from the finish above. The refusal keeps the edit, so after the file
    // is removed the next call succeeds without another pend().
    EXPECT_EQ(error_of(call("finish_screenshot_edit", json(R"({"pngBase64":null})")).answer()),
              "Screenshot failed: the screenshot file already exists");
    fs::remove(target);
    EXPECT_EQ(value_of("finish_screenshot_edit", json(R"({"pngBase64":null})")), nullptr);
    // Skips the 8 signature bytes and compares the rest.
    EXPECT_EQ(brund::read_file(target, 100).value_or("").substr(8), "captured");
}

TEST_F(ContextCommands, ParticipantsOfAMeetingThatIsGoneAreRefused) {
    EXPECT_EQ(error_of(call("apply_meeting_participants",
                            json(R"({"meetingId":424242,"personIds":[1],"newNames":["Ada"]})"))
                           .answer()),
              "This meeting no longer exists.");
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the parser's own wording after it open.
    EXPECT_EQ(
        error_of(call("apply_meeting_participants", json(R"({"meetingId":1,"personIds":"x","newNames":[]})"))
                     .answer())
            .rfind("invalid args `personIds` for command `apply_meeting_participants`: ", 0),
        0u);
}

}  // namespace
}  // namespace norv
