// The window, navigation and task panel commands over a recording shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "shell_windows_fake.h"

namespace norv {
namespace {

using test::error_of;
using test::json;
using Calls = std::vector<std::string>;

// Each test runs against a recording shell placed behind the services. Window calls are read back
// in order from the shell, navigation events from the app's recorder.
class WindowCommands : public test::Dispatch {
protected:
    // The shell pointer is shared between this fixture and the host, so a test can script failures
    // and read calls while the commands use the same object. Its member initialiser has run before
    // this body starts.
    WindowCommands() {
        AppServicesHost host;
        host.command_windows = shell;
        services.services = std::make_shared<AppServices>(std::move(host));
    }
    // The recorder is not cleared between commands, so the list grows over a whole test.
    std::vector<std::string> navigations() { return app.events->payloads("norv://navigate"); }

    std::shared_ptr<test::RecordingShellWindows> shell = std::make_shared<test::RecordingShellWindows>();
};

TEST_F(WindowCommands, TheMainWindowComesUpThenTheTrayPanelHidesThenTheTargetIsSent) {
    struct Case {
        const char* args;
        std::vector<std::string> sent;  // the navigation events
    };
    // A meeting id decides the target: the view becomes "meetings" whatever was asked, and a
    // dictation id is dropped. Without a meeting, the view and dictation id pass through as given,
    // even a view nobody knows. When nothing is named, or all is null, the window still opens but
    // no event goes out.
    const Case cases[] = {
        {R"({"meetingId":42,"view":"tasks"})", {R"({"meetingId":42,"view":"meetings"})"}},
        {R"({"meetingId":7,"dictationId":"d-1"})", {R"({"meetingId":7,"view":"meetings"})"}},
        {R"({"dictationId":"d-1"})", {R"({"dictationId":"d-1"})"}},
        {R"({"view":"ask"})", {R"({"view":"ask"})"}},
        {R"({"view":"unknown-view"})", {R"({"view":"unknown-view"})"}},
        {R"({"view":"tasks","dictationId":"d-2"})", {R"({"view":"tasks","dictationId":"d-2"})"}},
        {R"({})", {}},
        {R"({"meetingId":null,"view":null,"dictationId":null})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // A new shell per case lets the exact call list be compared without the calls of earlier
        // cases.
        shell = std::make_shared<test::RecordingShellWindows>();
        AppServicesHost host;
        host.command_windows = shell;
        services.services = std::make_shared<AppServices>(std::move(host));
        // The events outlive the loop's new shell, so the count before the call marks where this
        // case's events begin.
        const std::size_t before = navigations().size();
        auto answered = call("open_main_window", json(c.args), "tray").answer();
        ASSERT_TRUE(answered) << answered.error();
        EXPECT_EQ(*answered, "null");
        EXPECT_EQ(shell->calls(), (Calls{"hint of tray", "show main", "hide tray"}));
        const auto sent = navigations();
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()),
                  c.sent);
    }
}

TEST_F(WindowCommands, AMainWindowThatCannotComeUpLeavesTheTrayPanelAndSendsNothing) {
    // The failing call is still recorded, but it ends the command: the tray panel stays, and
    // meeting 42 is not announced to a window that never appeared.
    shell->fail("show main", "the display went away");
    auto answered = call("open_main_window", json(R"({"meetingId":42})"), "tray").answer();
    EXPECT_EQ(error_of(answered), "the display went away");
    EXPECT_EQ(shell->calls(), (Calls{"hint of tray", "show main"}));
    EXPECT_TRUE(navigations().empty());
}

TEST_F(WindowCommands, TheMonitorOfTheCallingWindowIsHandedOn) {
    // The hint stays set for both commands below. The window label passed to call names whose
    // monitor is asked for, and the recorded text gains "on" and the monitor key when a hint came
    // back.
    shell->set_hint(MonitorHint{"DP-1:1920x1080@0,0", {0, 0, 1920, 1050}});
    ASSERT_TRUE(call("open_settings_window", json(R"({"section":"audio"})"), "settings").answer());
    ASSERT_TRUE(call("open_main_window", json("{}"), "tray").answer());
    EXPECT_EQ(shell->calls(), (Calls{"hint of settings", "settings audio on DP-1:1920x1080@0,0", "hide tray",
                                     "hint of tray", "show main on DP-1:1920x1080@0,0", "hide tray"}));
}

TEST_F(WindowCommands, TheSettingsSheetOpensAtItsSectionAndHidesTheTrayPanel) {
    ASSERT_TRUE(call("open_settings_window", json("{}"), "settings").answer());
    ASSERT_TRUE(call("open_settings_window", json(R"({"section":"models"})"), "settings").answer());
    // A dash stands for a command without a section, which is valid input here.
    EXPECT_EQ(shell->calls(), (Calls{"hint of settings", "settings -", "hide tray", "hint of settings",
                                     "settings models", "hide tray"}));
    shell->fail("settings", "no main window");
    EXPECT_EQ(error_of(call("open_settings_window", json("{}"), "settings").answer()), "no main window");
    // A successful command would have left "hide tray" as the last call, so this shows that the
    // tray panel is kept on failure.
    EXPECT_EQ(shell->calls().back(), "settings -");
}

TEST_F(WindowCommands, OnboardingSendsASnapshotOnlyWhenItsWindowCameUp) {
    // Earlier snapshots may already be counted, so the checks below compare with this starting
    // number.
    const auto snapshots = app.events->count("norv://snapshot");
    auto answered = call("open_onboarding").answer();
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, "null");
    EXPECT_EQ(app.events->count("norv://snapshot"), snapshots + 1);
    shell->fail("onboarding", "cannot create the window");
    EXPECT_EQ(error_of(call("open_onboarding").answer()), "cannot create the window");
    EXPECT_EQ(app.events->count("norv://snapshot"), snapshots + 1);
}

TEST_F(WindowCommands, BadArgumentsEndTheCommandBeforeAnyWindowIsTouched) {
    struct Case {
        const char* command;
        const char* args;
    };
    // Types are not converted: "42" is no meeting id and "yes" is no flag. The collapsed flag must
    // also be present, unlike the section of the settings window.
    const Case cases[] = {
        {"open_main_window", R"({"meetingId":"42"})"},          {"open_main_window", R"({"view":3})"},
        {"open_settings_window", R"({"section":true})"},        {"set_task_panel_collapsed", R"({})"},
        {"set_task_panel_collapsed", R"({"collapsed":"yes"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        EXPECT_FALSE(call(c.command, json(c.args)).answer());
    }
    // Not even the monitor hint was asked for, so the arguments are decoded before the first shell
    // call. The shell is shared by the whole loop, so one check covers all the cases.
    EXPECT_TRUE(shell->calls().empty());
}

TEST_F(WindowCommands, TheTaskPanelTogglesAndCollapsesThroughTheShell) {
    ASSERT_TRUE(call("toggle_task_panel").answer());
    ASSERT_TRUE(call("set_task_panel_collapsed", json(R"({"collapsed":true})")).answer());
    auto expanded = call("set_task_panel_collapsed", json(R"({"collapsed":false})")).answer();
    ASSERT_TRUE(expanded);
    EXPECT_EQ(*expanded, "null");
    // One command with a flag becomes two different shell calls, true to collapse and false to
    // expand.
    EXPECT_EQ(shell->calls(), (Calls{"toggle panel", "collapse panel", "expand panel"}));
    shell->fail("toggle panel", "no monitor");
    shell->fail("collapse panel", "resize failed");
    EXPECT_EQ(error_of(call("toggle_task_panel").answer()), "no monitor");
    EXPECT_EQ(error_of(call("set_task_panel_collapsed", json(R"({"collapsed":true})")).answer()),
              "resize failed");
}

TEST_F(WindowCommands, WithoutAWindowShellTheCommandsSaySo) {
    // A default host carries no window shell. The commands must answer with an error in that state
    // instead of calling through an empty pointer.
    services.services = std::make_shared<AppServices>(AppServicesHost{});
    for (const char* command : {"open_main_window", "open_onboarding", "toggle_task_panel"}) {
        EXPECT_EQ(error_of(call(command).answer()), "the windows are not built") << command;
    }
}

}  // namespace
}  // namespace norv
