/*
 * Checks taking a screenshot during a recording and saving it through the editor. The capture
 * service is replaced by one that writes fixed bytes or returns a chosen error, so the tests can
 * follow the file, the status, the shown error and the order of window calls. A capture runs in
 * the background, which is why results are awaited before they are compared. The editor test needs
 * no recording: it puts a pending edit into the state and works on that.
 */
#include "norv-app/sessions/recording_screenshots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "brund-support/atomic_file.h"
#include "norv-app/sessions/recording.h"
#include "norv-core/screenshots.h"
#include "session_fakes.h"

namespace norv {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::SessionTestState;

// The eight-byte PNG signature followed by the five letters "image", 13 bytes in all. That is
// enough for a check of the signature, though it is not a picture that could be decoded.
const std::string png_bytes("\x89PNG\r\n\x1a\nimage", 13);

bool capturing(SessionTestState& t) {
    return t.recording_status().is_capturing_screenshot;
}

// Shared between the test and the capture service. The counter is atomic because captures run in
// the background; the failure is set before the recording starts and not changed afterwards.
struct Captures {
    std::atomic<int> calls{0};
    std::optional<AudioError> failure;
};

std::filesystem::path start_recording(SessionTestState& t, const std::shared_ptr<Captures>& captures) {
    // Replaced before the recording starts, so no capture can reach a real screen.
    t.services().capture_screenshot = [captures](const std::filesystem::path& png) -> AudioResult<void> {
        // Counted before the failure is looked at, so failed attempts count too.
        ++captures->calls;
        if (captures->failure) return std::unexpected(*captures->failure);
        return brund::write_file_atomic(png, png_bytes);
    };
    start_meeting_recording(t.app.state);
    EXPECT_TRUE(eventually([&] { return t.slot_filled(); }));
    return t.starter.wait_requests(1)[0].folder;
}

void stop_recording(SessionTestState& t) {
    stop_meeting_recording(t.app.state);
    ASSERT_TRUE(eventually([&] { return t.handed_count() == 1; }));
}

TEST(RecordingScreenshots, TwoQuickRequestsTakeOneScreenshotIntoTheRecording) {
    SessionTestState t;
    auto captures = std::make_shared<Captures>();
    const std::filesystem::path folder = start_recording(t, captures);
    // Drops the window calls made by the start, so the comparison below sees those of the capture
    // alone.
    t.windows->clear();
    capture_recording_screenshot(t.app.state);
    // Comes while the first capture is still under way and has to be ignored, not queued.
    capture_recording_screenshot(t.app.state);
    ASSERT_TRUE(eventually([&] { return t.recording_status().captured_context_count == 1; }));
    EXPECT_FALSE(capturing(t));
    EXPECT_EQ(captures->calls.load(), 1);
    const auto shots = list_meeting_screenshots(folder);
    ASSERT_EQ(shots.size(), 1U);
    EXPECT_GE(shots[0].offset_ms, 0);
    EXPECT_EQ(brund::read_file(shots[0].path).value(), png_bytes);
    EXPECT_EQ(t.recording_status().last_captured_context_title, "Screenshot captured");
    // The recorder is hidden before the capture and shown again after it. A single pair also
    // proves that the ignored request did not touch the windows.
    EXPECT_EQ(t.windows->calls(), (std::vector<std::string>{"hide recorder", "show recorder"}));
    // Nothing but the screenshot is left in its folder.
    std::size_t entries = 0;
    // Counts every entry, not just the listed screenshots, so a leftover temporary file would show
    // up as well.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder / "screenshots"))
        ++entries;
    EXPECT_EQ(entries, 1U);
    stop_recording(t);
}

TEST(RecordingScreenshots, AFailingCaptureIsTheLastErrorAndCountsNothing) {
    struct Case {
        AudioError failure;
        std::string shown;
    };
    // The last case takes its expected text from the error itself, as the wording for an errno
    // value is up to the system.
    const std::vector<Case> cases = {
        // The screen capture's own text, under one prefix.
        {AudioError::screenshot("no graphical session found"),
         "Screenshot failed: no graphical session found"},
        {AudioError::screenshot("the screenshot was cancelled"),
         "Screenshot failed: the screenshot was cancelled"},
        {AudioError(brund::IoError::from_errno(EACCES, "rename")),
         "Screenshot failed: " + AudioError(brund::IoError::from_errno(EACCES, "rename")).message()},
    };
    // Each case gets a new state, because an error left by the case before would satisfy the wait
    // below at once.
    for (const Case& c : cases) {
        SessionTestState t;
        auto captures = std::make_shared<Captures>();
        captures->failure = c.failure;
        const std::filesystem::path folder = start_recording(t, captures);
        capture_recording_screenshot(t.app.state);
        ASSERT_TRUE(eventually([&] { return t.last_error().has_value(); })) << c.shown;
        EXPECT_EQ(*t.last_error(), c.shown);
        EXPECT_EQ(t.recording_status().captured_context_count, 0U);
        // The error can be visible a moment before the capturing flag is cleared, so the flag is
        // awaited too.
        ASSERT_TRUE(eventually([&] { return !capturing(t); }));
        EXPECT_TRUE(list_meeting_screenshots(folder).empty());
        stop_recording(t);
    }
}

TEST(RecordingScreenshots, NoRecordingNoCapture) {
    SessionTestState t;
    capture_recording_screenshot(t.app.state);
    EXPECT_FALSE(capturing(t));
    EXPECT_TRUE(t.windows->calls().empty());
}

TEST(RecordingScreenshots, TheEditorSavesOnceNeverOverwritesAndCancelsCleanly) {
    SessionTestState t;
    const std::filesystem::path target = t.app.dir.path() / "meeting" / "screenshots" / "edited.png";
    {
        // The lock is held in this inner block only, so it is free again before the editor
        // functions look at the same pending edit.
        auto held_edit = t.state().lock_screenshot_edit();
        (*held_edit) = std::make_shared<PendingScreenshotEdit>(PendingScreenshotEdit{png_bytes, target});
    }
    EXPECT_EQ(screenshot_editor_image(t.state()), png_bytes);
    // Seven bytes, one short of the full signature. The refusal must leave the pending edit usable
    // for the next call.
    EXPECT_EQ(save_screenshot_edit(t.state(), std::string("\x89PNG\r\n\x1a", 7)).error(),
              "Invalid PNG data.");
    // Without edited bytes the captured image itself is saved.
    ASSERT_EQ(save_screenshot_edit(t.state(), std::nullopt).value(), target);
    EXPECT_EQ(brund::read_file(target).value(), png_bytes);
    // These bytes pass the signature check, so the refusal comes from the existing file alone,
    // which has to keep its first content.
    EXPECT_EQ(save_screenshot_edit(t.state(), png_bytes + "edited").error(),
              "Screenshot failed: the screenshot file already exists");
    EXPECT_EQ(brund::read_file(target).value(), png_bytes);

    close_screenshot_editor(t.state());
    EXPECT_EQ(screenshot_editor_image(t.state()), std::nullopt);
    EXPECT_FALSE(capturing(t));
    EXPECT_EQ(t.windows->calls(), std::vector<std::string>{"close screenshot-editor"});
    // Closing discards the pending edit, so there is no image left that a late save could write.
    EXPECT_EQ(save_screenshot_edit(t.state(), std::nullopt).error(),
              "The screenshot is no longer available.");
    editor_window_closed(t.app.state);  // nothing pending: nothing more happens
    EXPECT_EQ(t.windows->calls().size(), 1U);
}

}  // namespace
}  // namespace norv
