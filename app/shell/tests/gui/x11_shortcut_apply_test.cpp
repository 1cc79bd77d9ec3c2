// The shortcut settings put into force on an X11 session of the test's own
// through the program's host over the shell's key grabs: what the state
// reports, and a key press reaching the program's action.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include "app_test_state.h"
#include "brund-test/desktop_session.h"
#include "brund-test/wait.h"
#include "norv-app/shell/shortcut_apply.h"
#include "norv-app/shell/task_panel_shortcut.h"
#include "norv-app/state/app_state.h"
#include "norv-shell/x11_shortcuts.h"

// Last: Xlib's macros (None, Bool…) would break the headers above.
#include "x11_test_clients.h"

namespace norv::shell {
namespace {

using x11_test::GrabbingClient;
using x11_test::Keyboard;

test::AppTestOptions options_for(const std::string& display) {
    test::AppTestOptions o;
    // With DISPLAY alone set, the grabs are made on the virtual display and never on the session
    // the tests run in.
    o.env = brund::Env::for_test({{"DISPLAY", display}});
    // Only the record and panel shortcuts: a press of the others would start a capture.
    o.settings.enable_quick_notes = false;
    o.settings.enable_dictation = false;
    o.settings.record_meeting_shortcut = "Ctrl+Alt+R";
    o.settings.panel_shortcut = "Ctrl+Alt+P";
    return o;
}

// Builds the program's shortcut host over real X11 grabs, but with a counter in place of the
// panel. A test edits the settings with change(), puts them into force with shortcuts_apply(),
// then reads status() or presses keys and waits for the counter.
class X11ShortcutApply : public ::testing::Test {
protected:
    X11ShortcutApply() : app(options_for(display.name())) {
        keys = std::make_shared<X11GlobalShortcuts>(app.state->env);
        auto made =
            program_shortcut_apply_host(app.state, x11_shortcut_backend(app.state->env, keys), [this] {
                // The handler does not run on the test's thread, so the counter and its signal go
                // through the mutex.
                std::lock_guard lock(mutex);
                ++panel_toggles;
                toggled.notify_all();
            });
        // The host gets the fixture's own records in place of its defaults, so no test sees what
        // another one left. They are plain pointers for the first three: the host may not be used
        // after the fixture is gone.
        made->attempts = &attempts;
        made->registry = &registry;
        made->slot = &slot;
        made->applied = applied;
        host = made;
    }
    ~X11ShortcutApply() override {
        // Stopped first: with the grabs gone, no new press can start a toggle while the waits
        // below run.
        keys->stop();
        // The portal side's release task holds the host until it ran.
        EXPECT_TRUE(brund::test::wait_until([&] { return host.use_count() == 1; }));
        // A toggle's thread holds the state until it ended.
        EXPECT_TRUE(brund::test::wait_until([&] { return app.state.use_count() == 1; }));
    }
    // The lock lasts until the end of the statement, and the status is returned as a copy, so the
    // caller holds no lock.
    ShortcutStatus status(ShortcutKind kind) { return app.state->lock_status()->shortcuts.of(kind); }
    // Only stores the settings. The grabs and the reported status stay as they were until the next
    // shortcuts_apply().
    void change(const std::function<void(AppSettings&)>& edit) {
        AppSettings settings = app.state->current_settings();
        edit(settings);
        app.state->store_settings(std::move(settings));
    }
    // `count` is the total since the test began. A toggle that came before the call counts as
    // well, since the condition is checked before the first sleep.
    bool wait_for_toggles(int count) {
        std::unique_lock lock(mutex);
        return toggled.wait_for(lock, std::chrono::seconds(10), [&] { return panel_toggles >= count; });
    }

    // Declared first because the constructor takes the display's name for `app`, and members are
    // built in this order. They are destroyed in reverse, so the server outlives everything
    // connected to it.
    brund::test::VirtualDisplay display;
    test::AppTestState app;
    ShortcutAttempts attempts;
    PluginShortcutRegistry registry;
    PortalShortcutSlot slot;
    std::shared_ptr<AppliedShortcutConfig> applied = std::make_shared<AppliedShortcutConfig>();
    std::shared_ptr<X11GlobalShortcuts> keys;
    std::shared_ptr<const ShortcutApplyHost> host;
    std::mutex mutex;
    std::condition_variable toggled;
    int panel_toggles = 0;  // guarded by mutex
};

TEST_F(X11ShortcutApply, ThePanelShortcutTogglesThePanelAndAChangeMovesTheGrab) {
    shortcuts_apply(app.state, host);
    EXPECT_EQ(status(ShortcutKind::Panel).status, ShortcutState::Active);
    EXPECT_EQ(status(ShortcutKind::Panel).path, ShortcutPath::Plugin);
    EXPECT_EQ(status(ShortcutKind::RecordMeeting).status, ShortcutState::Active);
    EXPECT_EQ(status(ShortcutKind::QuickNote).status, ShortcutState::Disabled);

    Keyboard keyboard(display.name());
    keyboard.chord({XK_Control_L, XK_Alt_L, XK_p});
    ASSERT_TRUE(wait_for_toggles(1));
    keyboard.chord({XK_Control_L, XK_Alt_L, XK_p});
    ASSERT_TRUE(wait_for_toggles(2));

    change([](AppSettings& s) { s.panel_shortcut = "Ctrl+Alt+O"; });
    shortcuts_apply(app.state, host);
    EXPECT_EQ(status(ShortcutKind::Panel).accelerator, "Ctrl+Alt+O");
    EXPECT_EQ(status(ShortcutKind::Panel).status, ShortcutState::Active);
    EXPECT_EQ(x11_probe_shortcut_grab(app.state->env, "Ctrl+Alt+P"), ShortcutGrabProbe(GrabFree{}));
    // The old combination does nothing any more; the new one toggles.
    keyboard.chord({XK_Control_L, XK_Alt_L, XK_p});
    // Two toggles came before, so this one must be the third. If the old combination still worked,
    // the presses would add up to five.
    keyboard.chord({XK_Control_L, XK_Alt_L, XK_o});
    ASSERT_TRUE(wait_for_toggles(3));
    keyboard.chord({XK_Control_L, XK_Alt_L, XK_o});
    ASSERT_TRUE(wait_for_toggles(4));
    std::lock_guard lock(mutex);
    // Checked for the exact number, since wait_for_toggles() is content with more.
    EXPECT_EQ(panel_toggles, 4);
}

TEST_F(X11ShortcutApply, ACombinationHeldElsewhereOrByTheOtherShortcutIsRejected) {
    {
        // Holds the record combination only while the settings are applied. The status read after
        // it has gone is still `Rejected`, as it tells the outcome of that apply.
        GrabbingClient other(display.name(), XK_r, ControlMask | Mod1Mask);
        shortcuts_apply(app.state, host);
    }
    const ShortcutStatus record = status(ShortcutKind::RecordMeeting);
    EXPECT_EQ(record.status, ShortcutState::Rejected);
    EXPECT_EQ(record.message,
              "Ctrl+Alt+R is already grabbed by another application (or by norv's other shortcut)");
    EXPECT_EQ(status(ShortcutKind::Panel).status, ShortcutState::Active);

    // The panel configured like the record shortcut: the second in order loses.
    change([](AppSettings& s) { s.panel_shortcut = "Ctrl+Alt+R"; });
    // The record shortcut is tried again and now succeeds, since the other client is gone. It
    // comes first and takes Ctrl+Alt+R, so the panel is refused, yet the panel's former grab on
    // Ctrl+Alt+P is let go.
    shortcuts_apply(app.state, host);
    EXPECT_EQ(status(ShortcutKind::RecordMeeting).status, ShortcutState::Active);
    EXPECT_EQ(status(ShortcutKind::Panel).status, ShortcutState::Rejected);
    EXPECT_EQ(x11_probe_shortcut_grab(app.state->env, "Ctrl+Alt+P"), ShortcutGrabProbe(GrabFree{}));

    // Switched off: the grab goes.
    change([](AppSettings& s) {
        // An empty text means switched off: the status is `Disabled`, not `Rejected`.
        s.record_meeting_shortcut = "";
        s.panel_shortcut = "";
    });
    shortcuts_apply(app.state, host);
    EXPECT_EQ(status(ShortcutKind::RecordMeeting).status, ShortcutState::Disabled);
    EXPECT_EQ(x11_probe_shortcut_grab(app.state->env, "Ctrl+Alt+R"), ShortcutGrabProbe(GrabFree{}));
}

TEST_F(X11ShortcutApply, TheTaskPanelShortcutTogglesThePanelAndIsRefusedWhereAnotherClientHoldsIt) {
    TaskPanelShortcutSlots slots;
    TaskPanelShortcutHost panel_host;
    // The same facility as the fixture's `keys`, which is why the unregistering at the end is
    // given that one.
    panel_host.backend = host->x11;
    std::atomic<int> task_panel_toggles{0};
    panel_host.toggle_task_panel = [&]() -> std::expected<void, std::string> {
        ++task_panel_toggles;
        return {};
    };
    change([](AppSettings& s) { s.task_panel_shortcut = "Ctrl+Shift+A"; });
    // Registers this one shortcut by itself; shortcuts_apply() is not called in this test.
    register_task_panel_shortcut(app.state, slots, panel_host);
    ASSERT_EQ(slots.state()->status, TaskPanelShortcutStatus::Active);
    Keyboard keyboard(display.name());
    keyboard.chord({XK_Control_L, XK_Shift_L, XK_a});
    EXPECT_TRUE(brund::test::wait_until([&] { return task_panel_toggles.load() == 1; }));

    {
        // Takes only the variant with Caps Lock on, which is enough to have the whole combination
        // refused.
        GrabbingClient other(display.name(), XK_b, ControlMask | ShiftMask | LockMask);
        // Written in lower case on purpose: the message below shows the text in its normal form,
        // Ctrl+Shift+B.
        change([](AppSettings& s) { s.task_panel_shortcut = "ctrl+shift+b"; });
        register_task_panel_shortcut(app.state, slots, panel_host);
    }
    EXPECT_EQ(slots.state()->status, TaskPanelShortcutStatus::Rejected);
    EXPECT_EQ(slots.state()->message, "Ctrl+Shift+B is already grabbed by another application");
    // The old combination was let go all the same.
    EXPECT_EQ(x11_probe_shortcut_grab(app.state->env, "Ctrl+Shift+A"), ShortcutGrabProbe(GrabFree{}));
    // The toggle handler refers to the counter on this test's stack, so the shortcut is taken down
    // before the locals go.
    unregister_task_panel_shortcut(*app.state, slots, keys.get());
}

}  // namespace
}  // namespace norv::shell
