// The synchronous commands that hand work to the sessions and the
// processing queue, called as the pages call them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dispatch_fixture.h"
#include "norv-app/sessions/recording_screenshots.h"
#include "norv-app/state/app_state.h"

namespace norv {
namespace {

using test::Dispatch;
using test::error_of;
using test::json;

TEST_F(Dispatch, CommandsThatNeedARunningSessionAnswerWhyNot) {
    struct Case {
        const char* command;
        const char* payload;
        std::string error;
    };
    // No meeting 4711 is stored, so "no longer exists" shows that the arguments were accepted and
    // the body ran, even for an engine name like "anything".
    const Case cases[] = {
        {"add_meeting_context_text", R"({"text":"agenda"})",
         "Start a meeting recording before adding context."},
        {"copy_last_dictation", "{}", "There is no dictation yet."},
        {"retry_processing", R"({"meetingId":4711})", "This meeting no longer exists."},
        // The engine is read leniently, then the body runs.
        {"regenerate_transcript", R"({"meetingId":4711,"engine":"whisperKit"})",
         "This meeting no longer exists."},
        {"regenerate_transcript", R"({"meetingId":4711,"engine":"anything"})",
         "This meeting no longer exists."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(call(c.command, json(c.payload)).answer()), c.error)
            << c.command << " " << c.payload;
    }
    // A number instead of a string is refused while the arguments are read, before any meeting is
    // looked up.
    auto engine_number = call("regenerate_transcript", json(R"({"meetingId":4711,"engine":5})")).answer();
    // `rfind` with position 0 can only match at the very start, so 0 means the text begins this
    // way. The wording after the prefix is left open.
    EXPECT_EQ(error_of(engine_number).rfind("invalid args `engine` for command `regenerate_transcript`: ", 0),
              0u)
        << error_of(engine_number);
}

TEST_F(Dispatch, TheScreenshotEditorsImageIsPlainBase64) {
    EXPECT_EQ(value_of("screenshot_edit_image"), nullptr);
    {
        // The lock is held only to the end of this block. It must be free again before the next
        // command, which reads the same image.
        auto held = app.state->lock_screenshot_edit();
        *held = std::make_shared<PendingScreenshotEdit>(
            PendingScreenshotEdit{std::string("\x89PNG\r\n\x1a\n", 8), {}});
    }
    // Eight bytes make two full groups of three and two bytes over, so twelve characters with one
    // "=" at the end, and no data URL prefix in front.
    EXPECT_EQ(value_of("screenshot_edit_image"), "iVBORw0KGgo=");
    // Cancelling drops the pending image, so the next read answers null as it did at the start.
    EXPECT_EQ(value_of("cancel_screenshot_edit"), nullptr);
    EXPECT_EQ(value_of("screenshot_edit_image"), nullptr);
}

TEST_F(Dispatch, WindowCommandsReachTheWindowsByLabel) {
    windows->clear();
    const auto generation = app.state->detection_prompt_counter.load();
    EXPECT_EQ(value_of("ignore_detection_prompt"), nullptr);
    // Ignoring the prompt moves the counter by exactly one.
    EXPECT_EQ(app.state->detection_prompt_counter.load(), generation + 1);
    EXPECT_EQ(value_of("hide_tray_panel"), nullptr);
    app.state->lock_status()->onboarding_blocks_capture = true;
    // Cleared so that the single snapshot counted below can only come from `dismiss_onboarding`.
    app.events->clear();
    EXPECT_EQ(value_of("dismiss_onboarding"), nullptr);
    EXPECT_FALSE(app.state->lock_status()->onboarding_blocks_capture);
    EXPECT_EQ(app.events->count("norv://snapshot"), 1u);
    // The full list is compared, so an extra window call or another order would fail too.
    EXPECT_EQ(windows->calls(),
              (std::vector<std::string>{"close detection", "hide tray", "close onboarding"}));
}

TEST_F(Dispatch, StopsWithNothingRunningAnswerAtOnceAndChangeNothing) {
    EXPECT_EQ(value_of("stop_dictation"), nullptr);
    EXPECT_EQ(value_of("stop_quick_note"), nullptr);
    // Stopping when nothing runs is no failure, so no error may be left in the status for the user
    // to see.
    EXPECT_FALSE(app.state->lock_status()->last_error.has_value());
}

TEST_F(Dispatch, NoDictationsToDeleteAnswersZero) {
    EXPECT_EQ(value_of("delete_all_dictations"), 0);
    auto status = value_of("get_launch_at_login_status");
    EXPECT_EQ(status["requiresApproval"], false);
    // Whether launch at login is on depends on the machine, so the two commands are compared with
    // each other and not with a fixed value.
    EXPECT_EQ(value_of("get_launch_at_login"), status["enabled"]);
}

}  // namespace
}  // namespace norv
