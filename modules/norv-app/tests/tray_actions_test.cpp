/*
 * Drives the tray's menu and activation handlers against a fake window shell and checks what they
 * ask for. The fake host's callbacks append a name to a shared, locked list, which a test empties
 * and compares after a choice. Recording and quitting run on real application state, with a clock
 * that stands still and a quit shell that counts instead of exiting. Effects that may finish on
 * another thread are waited for before they are checked.
 */
#include "norv-app/shell/tray_actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_test_state.h"
#include "brund-test/log_capture.h"
#include "brund-test/stepped_clock.h"
#include "brund-test/wait.h"
#include "dictation_fakes.h"
#include "norv-app/lifecycle/quit.h"
#include "norv-app/sessions/dictation.h"
#include "session_fakes.h"

namespace norv {
namespace {
using namespace std::chrono_literals;

// What the window shell was asked for, by name, in order.
struct ShellCalls {
    // Guards `calls`, because the task panel callback runs on another thread than the test that
    // reads the list.
    std::mutex mutex;
    std::vector<std::string> calls;
    // Has a single count, so one ShellCalls serves one task panel toggle: counting a std::latch
    // down below zero is undefined.
    std::latch task_panel{1};
    std::atomic<std::thread::id> task_panel_thread;

    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // Leaves the list empty, so the next check sees just the calls made since this one.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

// The callbacks share ownership of the list, so a late call from another thread still finds it
// after the test has let go of its own pointer.
AppServicesHost recording_host(const std::shared_ptr<ShellCalls>& seen) {
    AppServicesHost host;
    host.show_tray_panel = [seen] { seen->add("tray panel"); };
    host.toggle_tray_panel = [seen] { seen->add("toggle tray panel"); };
    // Window failures are the shell's to show; the tray drops them.
    host.show_main_window = [seen]() -> std::expected<void, std::string> {
        seen->add("main window");
        return std::unexpected(std::string("no display"));
    };
    host.open_settings_sheet = [seen]() -> std::expected<void, std::string> {
        seen->add("settings");
        return std::unexpected(std::string("no display"));
    };
    host.toggle_task_panel_window = [seen] {
        seen->task_panel_thread = std::this_thread::get_id();
        seen->add("task panel");
        // Comes last, so a test released by the latch finds both the thread id and the call
        // already stored.
        seen->task_panel.count_down();
    };
    return host;
}

// The steady clock stands still, so a recording stopped at once is kept
// and handed to processing.
class TrayFixture {
public:
    TrayFixture() : session(test::AppTestOptions{}, clock) {
        handle = AppHandle{session.app.state, std::make_shared<AppServices>(recording_host(seen))};
        QuitShell shell;
        // Captures the shared pointer by value, so the counter does not depend on the fixture
        // still being there when the quit sequence reaches it.
        shell.release_tray = [quits = quits] { ++*quits; };
        // Does nothing, so the test process outlives the quit sequence.
        shell.exit_process = [](int) {};
        register_quit_state(make_quit_app(session.app.state->env, session.app.state->shared_quit, shell),
                            session.app.state);
    }
    // Declared before `session`, whose initialiser uses it: members are constructed in the order
    // of declaration.
    brund::test::SteppedClock clock;
    test::SessionTestState session;
    std::shared_ptr<ShellCalls> seen = std::make_shared<ShellCalls>();
    std::shared_ptr<std::atomic<int>> quits = std::make_shared<std::atomic<int>>(0);
    AppHandle handle;
};

// Ids match exactly: "Panel" differs by case and "quit " by a trailing space, and neither does
// anything. The main window and the settings sheet report a failure here, yet each is asked for
// just once, so a failure is not retried.
TEST(TrayMenu, EachWindowItemAsksTheShellOnceAndOtherIdsDoNothing) {
    TrayFixture f;
    const struct {
        std::string_view id;
        std::vector<std::string> calls;
    } cases[] = {
        {"panel", {"tray panel"}},
        {"dashboard", {"main window"}},
        {"settings", {"settings"}},
        {"Panel", {}},
        {"Quit", {}},
        {"quit ", {}},
        {"", {}},
        {"record-meeting", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id));
        on_tray_menu_item(f.handle, c.id);
        EXPECT_EQ(f.seen->taken(), c.calls);
    }
    // The near misses "record-meeting", "Quit" and "quit " must not have slipped through to the
    // recorder or the quit either.
    EXPECT_EQ(f.session.starter.request_count(), 0u);
    EXPECT_FALSE(f.session.app.state->quit.quitting());
}

TEST(TrayMenu, TheTaskPanelIsToggledOnAThreadOfItsOwn) {
    TrayFixture f;
    on_tray_menu_item(f.handle, "task-panel");
    f.seen->task_panel.wait();
    EXPECT_NE(f.seen->task_panel_thread.load(), std::this_thread::get_id());
    EXPECT_EQ(f.seen->taken(), std::vector<std::string>{"task panel"});
}

// The environment's thread starter refuses, as a system out of threads would. The handler must log
// that and give the toggle up, not run the callback on the caller's thread, so the list stays
// empty.
TEST(TrayMenu, ATaskPanelThreadThatCannotStartIsLogged) {
    brund::test::EnvLog log;
    test::AppTestOptions options;
    options.env = log.env.with_thread_starter(
        [](std::string_view, std::function<void()>) -> std::expected<std::thread, std::error_code> {
            return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
    test::AppTestState app(options);
    auto seen = std::make_shared<ShellCalls>();
    on_tray_menu_item(AppHandle{app.state, std::make_shared<AppServices>(recording_host(seen))},
                      "task-panel");
    EXPECT_EQ(log.count("task panel not toggled: "), 1);
    EXPECT_TRUE(seen->taken().empty());
}

// One menu id does three things depending on the recording state: it starts from Idle, stops from
// Recording and does nothing during Stopping.
TEST(TrayMenu, RecordStartsStopsAndLeavesAStopUnderWayAlone) {
    TrayFixture f;
    on_tray_menu_item(f.handle, "record");
    ASSERT_TRUE(brund::test::wait_until([&] { return f.session.slot_filled(); }));
    // The second choice has to meet the Recording state, or it would not be taken as a stop.
    ASSERT_TRUE(
        brund::test::wait_until([&] { return f.session.recording_state() == RecordingState::Recording; }));
    on_tray_menu_item(f.handle, "record");
    ASSERT_TRUE(brund::test::wait_until([&] { return f.session.handed_count() == 1; }));
    ASSERT_TRUE(brund::test::wait_until([&] { return f.session.recording_state() == RecordingState::Idle; }));

    // A second choice while the first stop is finishing.
    f.session.app.state->lock_status()->recording.state = RecordingState::Stopping;
    // Taken just before the choice. The same generation afterwards, with still one start request
    // and one recording handed over, shows that the choice neither started nor stopped anything.
    const auto generation = f.session.state().recording_generation.load();
    on_tray_menu_item(f.handle, "record");
    EXPECT_EQ(f.session.starter.request_count(), 1u);
    EXPECT_EQ(f.session.state().recording_generation.load(), generation);
    EXPECT_EQ(f.session.handed_count(), 1u);
    // The Stopping state was set by hand with no stop behind it to end it, so it is undone by
    // hand.
    f.session.app.state->lock_status()->recording.state = RecordingState::Idle;
}

// The first quit has run to its end before the second choice is made. The second is logged as
// ignored and must not release the tray again.
TEST(TrayMenu, QuitStartsTheQuitSequenceOnce) {
    TrayFixture f;
    on_tray_menu_item(f.handle, "quit");
    ASSERT_TRUE(f.session.app.state->quit.wait_done(5s));
    on_tray_menu_item(f.handle, "quit");
    EXPECT_EQ(f.quits->load(), 1);
    EXPECT_EQ(f.session.log.count("quit: Menu ignored — already quitting"), 1);
}

// A single set flag is enough to suppress the toggle, whichever of the three it is.
TEST(TrayActivation, OnlyAPlainActivationTogglesThePanel) {
    TrayFixture f;
    const struct {
        std::array<bool, 3> flags;
        bool toggles;
    } cases[] = {
        {{false, false, false}, true}, {{true, false, false}, false}, {{false, true, false}, false},
        {{false, false, true}, false}, {{true, true, true}, false},
    };
    for (const auto& c : cases) {
        on_tray_activation(f.handle, TrayActivation{c.flags});
        EXPECT_EQ(f.seen->taken(),
                  c.toggles ? std::vector<std::string>{"toggle tray panel"} : std::vector<std::string>{});
    }
}

class TrayDictationTest : public test::DictationFixture {
protected:
    // Built from the base fixture's `app`, which exists before this member is initialised. The
    // list of calls is not kept, as the test reads the clipboard and the log instead.
    AppHandle handle{app.state,
                     std::make_shared<AppServices>(recording_host(std::make_shared<ShellCalls>()))};
};

// Without a dictation the clipboard must keep its earlier text, so "kept" is put there first to
// make an unwanted overwrite visible.
TEST_F(TrayDictationTest, CopyLastDictationCopiesTheNewestOrLogsWhyNot) {
    ASSERT_TRUE(clipboard->set_text("kept").has_value());
    on_tray_menu_item(handle, "copy-dictation");
    EXPECT_EQ(clipboard->text(), "kept");
    EXPECT_EQ(log.count("copy last dictation: There is no dictation yet."), 1);

    DictationRecord record;
    record.raw_text = "said now";
    record_dictation(*app.state, record);
    on_tray_menu_item(handle, "copy-dictation");
    EXPECT_EQ(clipboard->text(), "said now");
    // The prefix matches the earlier refusal too, so a count still at 1 means the successful copy
    // logged nothing under it.
    EXPECT_EQ(log.count("copy last dictation: "), 1);
}

}  // namespace
}  // namespace norv
