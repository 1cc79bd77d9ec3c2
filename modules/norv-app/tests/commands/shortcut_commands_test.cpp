// The shortcut commands that need no portal: the retry of the settings and
// the task panel's state (the desktop's dialog has its tests with a portal).
#include <gtest/gtest.h>

#include <string>

#include "dispatch_fixture.h"
#include "norv-app/shell/task_panel_shortcut.h"
#include "norv-app/state/app_state.h"

namespace norv {
namespace {

using Shortcuts = test::Dispatch;

TEST_F(Shortcuts, TheRetryAppliesTheShortcutSettingsAgain) {
    // The test's environment has no display: every enabled shortcut gets the command line to bind by hand.
    EXPECT_EQ(call("retry_quick_note_shortcut").answer(), CommandAnswer("null"));
    const ShortcutStatus record = app.state->lock_status()->shortcuts.record_meeting;
    EXPECT_EQ(record.status, ShortcutState::Unavailable);
    EXPECT_EQ(record.message, "no X server and no Wayland portal");
    EXPECT_TRUE(record.command.has_value());
}

TEST_F(Shortcuts, TheTaskPanelShortcutStateIsTheLastAttemptsRecord) {
    // Before any attempt the slot is empty and the answer is the disabled record.
    EXPECT_FALSE(TaskPanelShortcutSlots{}.state().has_value());
    task_panel_shortcut_slots().set_state(
        {TaskPanelShortcutStatus::Rejected, "Ctrl+Shift", std::nullopt, "invalid shortcut: Ctrl+Shift"});
    EXPECT_EQ(call("task_panel_shortcut_state").answer(),
              CommandAnswer(R"({"status":"rejected","accelerator":"Ctrl+Shift","command":null,)"
                            R"("message":"invalid shortcut: Ctrl+Shift"})"));
    task_panel_shortcut_slots().set_state(
        {TaskPanelShortcutStatus::Unavailable, "Super+T", "norv --task-panel", std::nullopt});
    EXPECT_EQ(
        call("task_panel_shortcut_state").answer(),
        CommandAnswer(R"({"status":"unavailable","accelerator":"Super+T","command":"norv --task-panel",)"
                      R"("message":null})"));
}

}  // namespace
}  // namespace norv
