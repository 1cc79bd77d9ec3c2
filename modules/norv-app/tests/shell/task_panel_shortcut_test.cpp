// The task panel's shortcut over a recording global-shortcut facility and a
// key-combination check the test answers.
#include "norv-app/shell/task_panel_shortcut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../app_test_state.h"
#include "brund-test/log_capture.h"
#include "brund-test/wait.h"
#include "norv-app/state/app_state.h"

namespace norv {
namespace {

// Stands in for the desktop's shortcut facility and keeps a running record of what it was asked to
// do. The register and unregister calls take the mutex and log themselves before deciding the
// result, so a refused attempt shows in the record too.
class RecordingFacility final : public GlobalShortcutFacility {
public:
    // Turns down only text ending in "+Unknown" and leaves no entry in the record. "Ctrl+Shift"
    // passes here, so its rejection in the table below has to come from the code under test.
    bool can_parse(std::string_view accelerator) const override { return !accelerator.ends_with("+Unknown"); }
    // A refused registration is recorded but its handler is not kept, so a later unregister of the
    // same text fails. Registering the same text twice replaces the first handler without an
    // error.
    std::expected<void, std::string> register_accelerator(const std::string& accelerator,
                                                          ShortcutKeyHandler handler) override {
        std::lock_guard lock(mutex);
        calls.push_back("register " + accelerator);
        if (refuse) return std::unexpected(std::string("the X server refused the grab"));
        handlers[accelerator] = std::move(handler);
        return {};
    }
    // The map is keyed by exact spelling: unregistering "ctrl+shift+a" does not find a handler
    // stored under "Ctrl+Shift+A" and returns an error, though the attempt is recorded.
    std::expected<void, std::string> unregister_accelerator(const std::string& accelerator) override {
        std::lock_guard lock(mutex);
        calls.push_back("unregister " + accelerator);
        if (handlers.erase(accelerator) == 0) return std::unexpected(std::string("not registered"));
        return {};
    }
    // Empties the record as it returns it, so each expectation sees only the calls made since the
    // last take.
    std::vector<std::string> take_calls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    // Plays a key event into the registered handler. The handler is copied under the lock and run
    // after it is released, because the mutex is not recursive and a handler calling back into the
    // facility would otherwise deadlock. An accelerator that is not registered makes at() throw.
    void key(const std::string& accelerator, ShortcutKeyEvent state) {
        ShortcutKeyHandler handler;
        {
            std::lock_guard lock(mutex);
            handler = handlers.at(accelerator);
        }
        handler(state);
    }

    bool refuse = false;
    std::mutex mutex;
    std::vector<std::string> calls;
    std::map<std::string, ShortcutKeyHandler> handlers;
};

// Wires the code under test to the recording facility, a key check answered from `combo` and a
// toggle that counts its calls. The host's callbacks capture this, so they read the fixture's
// fields at the time of the call and a test can change the answers between two applies.
class TaskPanelShortcut : public ::testing::Test {
protected:
    // The log is declared before the app, so its environment is ready when the app's options are
    // built from it. By default only DISPLAY is set, which makes this an X session.
    explicit TaskPanelShortcut(brund::Env::Variables vars = {{"DISPLAY", ":7"}},
                               RunVariant variant = RunVariant::Normal)
        : log(std::move(vars)), app(options(log.env, variant)) {
        host.backend.facility = facility;
        host.backend.check_key_combo = [this](std::string_view accelerator) {
            checked.push_back(std::string(accelerator));
            return combo;
        };
        // The count goes up before the failure is decided, so a failing toggle is counted like a
        // successful one.
        host.toggle_task_panel = [this]() -> std::expected<void, std::string> {
            ++toggles;
            if (toggle_fails) return std::unexpected(std::string("no window"));
            return {};
        };
    }
    static test::AppTestOptions options(brund::Env env, RunVariant variant) {
        test::AppTestOptions o;
        o.env = std::move(env);
        o.run_variant = variant;
        return o;
    }
    // The text reaches the registration only through the stored settings, so they must be saved
    // before the call. value() throws if the registration left no state behind.
    TaskPanelShortcutState apply(std::string text) {
        AppSettings settings = app.state->current_settings();
        settings.task_panel_shortcut = std::move(text);
        app.state->store_settings(std::move(settings));
        register_task_panel_shortcut(app.state, slots, host);
        return slots.state().value();
    }

    brund::test::EnvLog log;
    test::AppTestState app;
    std::shared_ptr<RecordingFacility> facility = std::make_shared<RecordingFacility>();
    TaskPanelShortcutHost host;
    TaskPanelShortcutSlots slots;
    KeyComboCheck combo = KeyComboFree{};
    std::vector<std::string> checked;
    // Atomic because the toggle runs on another thread while the test polls the count.
    std::atomic<int> toggles{0};
    bool toggle_fails = false;
};

TEST_F(TaskPanelShortcut, AFreeCombinationIsRegisteredOnceAndKeptWhenOnlyItsSpellingChanges) {
    TaskPanelShortcutState state = apply("Ctrl+Shift+A");
    EXPECT_EQ(state.status, TaskPanelShortcutStatus::Active);
    EXPECT_EQ(state.accelerator, "Ctrl+Shift+A");
    EXPECT_EQ(state.command, std::nullopt);
    EXPECT_EQ(state.message, std::nullopt);
    EXPECT_EQ(facility->take_calls(), std::vector<std::string>{"register Ctrl+Shift+A"});
    EXPECT_EQ(log.count("task-panel shortcut Ctrl+Shift+A: Active"), 1);

    // Only the letter case differs from the registered shortcut. The state takes over the new
    // spelling, but the facility is not called and the key check is not asked again, so `checked`
    // still holds the first spelling alone.
    state = apply("ctrl+shift+a");
    EXPECT_EQ(state.status, TaskPanelShortcutStatus::Active);
    EXPECT_EQ(state.accelerator, "ctrl+shift+a");
    EXPECT_TRUE(facility->take_calls().empty());
    EXPECT_EQ(checked, std::vector<std::string>{"Ctrl+Shift+A"});

    // A different combination gives up the old grab before asking for the new one, and the order
    // of the two recorded calls is part of the expectation.
    state = apply("Super+T");
    EXPECT_EQ(state.status, TaskPanelShortcutStatus::Active);
    EXPECT_EQ(facility->take_calls(),
              (std::vector<std::string>{"unregister Ctrl+Shift+A", "register Super+T"}));
    EXPECT_EQ(slots.registered(), "Super+T");
}

TEST_F(TaskPanelShortcut, EveryOutcomeButUnchangedReleasesTheEarlierShortcut) {
    struct Case {
        std::string name;
        std::string text;
        KeyComboCheck combo;
        bool refuse;
        TaskPanelShortcutStatus status;
        std::optional<std::string> message;
        std::vector<std::string> calls;
    };
    // Each row is applied on top of an active Ctrl+Alt+T. The state keeps the text as typed while
    // the message may use a tidied form: "alt+ctrl+y" is reported as "Alt+Ctrl+Y". An undecided
    // key check still goes on to the facility, whose own refusal then supplies the message, and by
    // that time the earlier shortcut has been released.
    const std::vector<Case> cases = {
        {"blank",
         "   ",
         KeyComboFree{},
         false,
         TaskPanelShortcutStatus::Disabled,
         std::nullopt,
         {"unregister Ctrl+Alt+T"}},
        {"no key",
         "Ctrl+Shift",
         KeyComboFree{},
         false,
         TaskPanelShortcutStatus::Rejected,
         "invalid shortcut: Ctrl+Shift",
         {"unregister Ctrl+Alt+T"}},
        {"not parsed by the facility",
         "Ctrl+Unknown",
         KeyComboFree{},
         false,
         TaskPanelShortcutStatus::Rejected,
         "invalid shortcut: Ctrl+Unknown",
         {"unregister Ctrl+Alt+T"}},
        {"held by another client",
         "alt+ctrl+y",
         KeyComboGrabbed{},
         false,
         TaskPanelShortcutStatus::Rejected,
         "Alt+Ctrl+Y is already grabbed by another application",
         {"unregister Ctrl+Alt+T"}},
        {"no X server",
         "Ctrl+Alt+Y",
         KeyComboError{"no X server: :7"},
         false,
         TaskPanelShortcutStatus::Unavailable,
         "no X server: :7",
         {"unregister Ctrl+Alt+T"}},
        {"refused by the facility",
         "Ctrl+Alt+Y",
         KeyComboUndecided{},
         true,
         TaskPanelShortcutStatus::Rejected,
         "the X server refused the grab",
         {"unregister Ctrl+Alt+T", "register Ctrl+Alt+Y"}},
    };
    for (const Case& c : cases) {
        // The row before may have left the facility refusing or the combination taken, so both are
        // reset or Ctrl+Alt+T could not become active again.
        facility->refuse = false;
        combo = KeyComboFree{};
        ASSERT_EQ(apply("Ctrl+Alt+T").status, TaskPanelShortcutStatus::Active) << c.name;
        (void)facility->take_calls();
        combo = c.combo;
        facility->refuse = c.refuse;
        const TaskPanelShortcutState state = apply(c.text);
        EXPECT_EQ(state.status, c.status) << c.name;
        EXPECT_EQ(state.accelerator, c.text) << c.name;
        EXPECT_EQ(state.message, c.message) << c.name;
        // A command line is offered only when the shortcut is unavailable here, not when the
        // setting itself was rejected or switched off.
        EXPECT_EQ(state.command.has_value(), c.status == TaskPanelShortcutStatus::Unavailable) << c.name;
        EXPECT_EQ(facility->take_calls(), c.calls) << c.name;
        EXPECT_EQ(slots.registered(), std::nullopt) << c.name;
    }
    EXPECT_EQ(log.count("task-panel shortcut Ctrl+Shift: invalid shortcut: Ctrl+Shift"), 1);
}

TEST_F(TaskPanelShortcut, APressTogglesThePanelOnceOnAThreadOfItsOwn) {
    ASSERT_EQ(apply("Ctrl+Shift+A").status, TaskPanelShortcutStatus::Active);
    facility->key("Ctrl+Shift+A", ShortcutKeyEvent::Pressed);
    // The release must not toggle: the two presses and one release in this test end with a count
    // of 2.
    facility->key("Ctrl+Shift+A", ShortcutKeyEvent::Released);
    ASSERT_TRUE(brund::test::wait_until([&] { return toggles.load() == 1; }));
    toggle_fails = true;
    facility->key("Ctrl+Shift+A", ShortcutKeyEvent::Pressed);
    ASSERT_TRUE(brund::test::wait_until([&] { return log.count("task panel not toggled: no window") == 1; }));
    EXPECT_EQ(toggles.load(), 2);
}

class TaskPanelShortcutOnWayland : public TaskPanelShortcut {
protected:
    // Both displays are named, and the test below expects the Wayland one to decide even though an
    // X server could be reached.
    TaskPanelShortcutOnWayland() : TaskPanelShortcut({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":7"}}) {}
};

TEST_F(TaskPanelShortcutOnWayland, AValidSettingHandsOverTheCommandLine) {
    // Sets up an earlier registration in both the slots and the facility. The setting applied next
    // has the very same text, yet the shortcut must still be released: keeping an unchanged one
    // does not apply on Wayland.
    slots.set_registered("Ctrl+Shift+A");
    (void)facility->register_accelerator("Ctrl+Shift+A", [](ShortcutKeyEvent) {});
    (void)facility->take_calls();
    const TaskPanelShortcutState state = apply("Ctrl+Shift+A");
    EXPECT_EQ(state.status, TaskPanelShortcutStatus::Unavailable);
    ASSERT_TRUE(state.command);
    EXPECT_TRUE(state.command->ends_with(" --task-panel")) << *state.command;
    // Unlike the missing X server above, which gives both a message and a command, this outcome is
    // not an error and carries the command alone.
    EXPECT_EQ(state.message, std::nullopt);
    EXPECT_EQ(facility->take_calls(), std::vector<std::string>{"unregister Ctrl+Shift+A"});
    EXPECT_TRUE(checked.empty());
    EXPECT_EQ(log.count("task-panel shortcut Ctrl+Shift+A: Unavailable"), 1);
}

class TaskPanelShortcutInCi : public TaskPanelShortcut {
protected:
    TaskPanelShortcutInCi() : TaskPanelShortcut({{"DISPLAY", ":7"}}, RunVariant::Ci) {}
};

// The variant is decided before the text is looked at: "N", which has no modifier, gets the same
// message as a well-formed shortcut, and neither the key check nor the facility is reached.
TEST_F(TaskPanelShortcutInCi, EveryAttemptIsRefused) {
    for (std::string text : {"Ctrl+Shift+A", "", "N"}) {
        const TaskPanelShortcutState state = apply(text);
        EXPECT_EQ(state.status, TaskPanelShortcutStatus::Rejected) << text;
        EXPECT_EQ(state.message,
                  "Not available in this test build: it never changes external services, other apps or "
                  "AI-client settings.");
    }
    EXPECT_TRUE(facility->take_calls().empty());
    EXPECT_TRUE(checked.empty());
}

}  // namespace
}  // namespace norv
