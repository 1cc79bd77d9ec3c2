/*
 * Feeds key states, a fake sleep and stored tokens to the desktop hooks and compares what comes
 * out, so nothing here needs a desktop or a real wait. The shortcut tests share one
 * RecordingAction with the handler they build and read its calls and the captured log afterwards.
 * The timer test passes in both the sleep and the event sink. The token tests use two separate
 * states to show that a token belongs to one of them.
 */
#include "norv-app/sessions/desktop_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_state.h"
#include "brund-test/log_capture.h"

namespace norv {
namespace {

struct RecordingAction final : ShortcutAction {
    std::vector<std::string> calls;
    void press() override { calls.push_back("press"); }
    void release() override { calls.push_back("release"); }
};

TEST(DesktopHooks, APluginShortcutPressesAndReleasesAndLogsOnlyThePress) {
    brund::test::EnvLog log;
    auto action = std::make_shared<RecordingAction>();
    auto handler = plugin_shortcut_handler(log.env, "record-meeting", action);
    handler(ShortcutKeyState::Pressed);
    handler(ShortcutKeyState::Released);
    EXPECT_EQ(action->calls, (std::vector<std::string>{"press", "release"}));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"record-meeting shortcut pressed (plugin)"});
}

TEST(DesktopHooks, ReleasingTheHandsFreeShortcutDoesNothing) {
    brund::test::EnvLog log;
    auto action = std::make_shared<RecordingAction>();
    auto handler = hands_free_shortcut_handler(log.env, action);
    handler(ShortcutKeyState::Released);
    EXPECT_TRUE(action->calls.empty());
    handler(ShortcutKeyState::Pressed);
    EXPECT_EQ(action->calls, std::vector<std::string>{"press"});
    EXPECT_EQ(log.messages(), std::vector<std::string>{"hands-free shortcut pressed (plugin)"});
}

TEST(DesktopHooks, TheRegistrationEventIsScheduledAfterFourSeconds) {
    std::vector<std::string> order;
    // Both callbacks append to one vector, so the comparison checks the order too: the sleep has
    // to come before the event.
    tray_registration_timer(
        [&](std::chrono::steady_clock::duration d) {
            order.push_back("sleep " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
        },
        [&](int event) { order.push_back("event " + std::to_string(event)); });
    EXPECT_EQ(order, (std::vector<std::string>{"sleep 4", "event 2"}));
}

TEST(DesktopHooks, TheActivationTokenIsTakenOnce) {
    test::AppTestState app;
    test::AppTestState other;
    EXPECT_EQ(take_tray_activation_token(*app.state), std::nullopt);
    store_tray_activation_token(*app.state, "first");
    // Replaces the token nobody has taken yet. Tokens are not queued: one take gives "second" and
    // the next gives nothing.
    store_tray_activation_token(*app.state, "second");
    EXPECT_EQ(take_tray_activation_token(*other.state), std::nullopt) << "the token is the state's own";
    EXPECT_EQ(take_tray_activation_token(*app.state), "second");
    EXPECT_EQ(take_tray_activation_token(*app.state), std::nullopt);
}

}  // namespace
}  // namespace norv
