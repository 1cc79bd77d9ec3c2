// The pages' window commands on the real registry: the task panel collapsed
// and expanded through them, and nothing made where nothing was open.
#include "norv-shell/command_windows.h"

#include <gtest/gtest.h>

#include "window_test_desktop.h"

namespace norv::shell {
namespace {

using window_test::desktop;
using window_test::settle;

// Runs the window commands against a real WindowRegistry whose factory returns a bare drawing area
// for any window, so no page is loaded. A test calls the commands and then looks in the registry
// for the effect. The commands reach the registry only through a callback, so a test can take it
// away beneath them.
class CommandWindowsOnRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        desktop();
        // The test's thread is the main thread: the operations run at once.
        ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
        registry = std::make_shared<WindowRegistry>(
            [](std::string_view, const std::string&) -> GtkWidget* { return gtk_drawing_area_new(); },
            WindowHooks{});
        // The callback reads the member at each call instead of holding a copy, so it returns null
        // once a test resets `registry`.
        windows = registry_command_windows([this] { return registry; });
    }
    void TearDown() override {
        windows.reset();
        registry.reset();
        settle();
        g_main_context_release(g_main_context_default());
    }

    std::shared_ptr<WindowRegistry> registry;
    std::shared_ptr<CommandWindows> windows;
};

TEST_F(CommandWindowsOnRegistry, TheTaskPanelCollapsesToItsTabAndExpandsAgain) {
    ASSERT_TRUE(windows->set_task_panel_collapsed(true));
    EXPECT_EQ(registry->find("taskpanel"), nullptr) << "collapsing opens no panel";

    ASSERT_TRUE(windows->toggle_task_panel());
    GtkWindow* panel = registry->find("taskpanel");
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(windows->set_task_panel_collapsed(true));
    // x is 1894, so the tab ends at the desktop's right edge, 1920. Its middle, 520 + 20 = 540, is
    // also the middle of the expanded panel, 16 + 1048 / 2.
    auto frame = window_test::frame_at(panel, 1920 - 26, 520, 26, 40);
    EXPECT_EQ(frame.width, 26);
    EXPECT_EQ(frame.height, 40);
    EXPECT_EQ(frame.x, 1920 - 26);
    EXPECT_EQ(frame.y, 520);

    ASSERT_TRUE(windows->set_task_panel_collapsed(false));
    // The same GtkWindow is measured again: expanding resizes the panel and does not make a new
    // one. 1604 + 300 = 1904 leaves 16 pixels at the right.
    frame = window_test::frame_at(panel, 1920 - 316, 16, 300, 1048);
    EXPECT_EQ(frame.width, 300);
    EXPECT_EQ(frame.height, 1048);
    EXPECT_EQ(frame.x, 1920 - 316);
    EXPECT_EQ(frame.y, 16);

    ASSERT_TRUE(windows->toggle_task_panel());
    settle();
    EXPECT_EQ(registry->find("taskpanel"), nullptr);
}

TEST_F(CommandWindowsOnRegistry, WithoutTheRegistryTheOperationsSaySo) {
    registry.reset();
    EXPECT_EQ(windows->toggle_task_panel(), std::unexpected(std::string("the windows are not built")));
    EXPECT_EQ(windows->show_main_window(std::nullopt),
              std::unexpected(std::string("the windows are not built")));
}

}  // namespace
}  // namespace norv::shell
