// The X11 global-shortcut facility on a virtual display of the test's own:
// keys pressed through XTEST reach the handlers, a combination another
// client holds is refused, and the grabs go when they are unregistered or
// the facility stops.
#include "norv-shell/x11_shortcuts.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "brund-test/desktop_session.h"
#include "brund-test/wait.h"

// Last: Xlib's macros (None, Bool…) would break the headers above.
#include "x11_test_clients.h"

namespace norv::shell {
namespace {

using x11_test::GrabbingClient;
using x11_test::Keyboard;

brund::Env env_for(const std::string& display) {
    return brund::Env::for_test({{"DISPLAY", display}});
}

// What the handlers were called with, in order.
class Received {
public:
    ShortcutKeyHandler handler(std::string name) {
        return [this, name](ShortcutKeyEvent event) {
            std::lock_guard lock(mutex_);
            seen_.push_back(name + (event == ShortcutKeyEvent::Pressed ? " down" : " up"));
            changed_.notify_all();
        };
    }
    // Waits until `count` calls came in; all of them.
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
};

// The facility's error text; empty for success.
std::string error_of(const std::expected<void, std::string>& done) {
    return done ? std::string() : done.error();
}

bool free_on_server(const brund::Env& env, std::string_view accelerator) {
    return x11_probe_shortcut_grab(env, accelerator) == ShortcutGrabProbe(GrabFree{});
}

TEST(X11GlobalShortcutsTest, APressAndItsReleaseReachTheHandlerOnceEachAlsoWithTheLocksOn) {
    brund::test::VirtualDisplay display;
    X11GlobalShortcuts keys(env_for(display.name()));
    Received received;
    ASSERT_TRUE(keys.register_accelerator("Ctrl+Alt+K", received.handler("main")));
    ASSERT_TRUE(keys.register_accelerator("Ctrl+Alt+Shift+K", received.handler("hands-free")));
    Keyboard keyboard(display.name());

    // Each chord waits for the one before to arrive, as a user's hands do.
    // Ctrl+K alone is no one's: only the chords after it arrive.
    keyboard.chord({XK_Control_L, XK_k});
    keyboard.chord({XK_Control_L, XK_Alt_L, XK_k});
    EXPECT_EQ(received.wait_for(2), (std::vector<std::string>{"main down", "main up"}));
    keyboard.chord({XK_Control_L, XK_Alt_L, XK_Shift_L, XK_k});
    EXPECT_EQ(received.wait_for(4),
              (std::vector<std::string>{"main down", "main up", "hands-free down", "hands-free up"}));

    // Caps Lock, then Num Lock as well, then Num Lock alone.
    keyboard.tap(XK_Caps_Lock);
    keyboard.chord({XK_Control_L, XK_Alt_L, XK_k});
    EXPECT_EQ(received.wait_for(6).size(), 6u);
    keyboard.tap(XK_Num_Lock);
    keyboard.chord({XK_Control_L, XK_Alt_L, XK_k});
    EXPECT_EQ(received.wait_for(8).size(), 8u);
    keyboard.tap(XK_Caps_Lock);
    keyboard.chord({XK_Control_L, XK_Alt_L, XK_k});
    EXPECT_EQ(received.wait_for(10).size(), 10u);
    keyboard.tap(XK_Num_Lock);

    // The modifiers let go before the key: the release still ends the hold.
    keyboard.send(XK_Control_L, true);
    keyboard.send(XK_Alt_L, true);
    keyboard.send(XK_k, true);
    keyboard.send(XK_Alt_L, false);
    keyboard.send(XK_Control_L, false);
    keyboard.send(XK_k, false);
    keyboard.sync();
    const std::vector<std::string> all = received.wait_for(12);
    ASSERT_EQ(all.size(), 12u);
    for (std::size_t i = 4; i < all.size(); ++i) EXPECT_EQ(all[i], i % 2 == 0 ? "main down" : "main up") << i;
}

TEST(X11GlobalShortcutsTest, ACombinationAnotherClientHoldsIsRefusedAndNothingOfItStaysGrabbed) {
    brund::test::VirtualDisplay display;
    const brund::Env env = env_for(display.name());
    X11GlobalShortcuts keys(env);
    Received received;
    {
        // Held only with Num Lock on: the plain combination is free, one of its lock variants is not.
        GrabbingClient other(display.name(), XK_k, ControlMask | Mod1Mask | Mod2Mask);
        EXPECT_EQ(error_of(keys.register_accelerator("Ctrl+Alt+K", received.handler("main"))),
                  "Ctrl+Alt+K is already grabbed by another application");
    }
    // The variants taken before the refusal were let go.
    EXPECT_TRUE(brund::test::wait_until([&] { return free_on_server(env, "Ctrl+Alt+K"); }));
    // And the facility did not keep it: registering it now works.
    EXPECT_TRUE(keys.register_accelerator("Ctrl+Alt+K", received.handler("main")));
    EXPECT_EQ(x11_probe_shortcut_grab(env, "Ctrl+Alt+K"), ShortcutGrabProbe(GrabTaken{}));
}

TEST(X11GlobalShortcutsTest, UnregisteringAndStoppingLetTheGrabsGo) {
    brund::test::VirtualDisplay display;
    const brund::Env env = env_for(display.name());
    X11GlobalShortcuts keys(env);
    Received received;
    ASSERT_TRUE(keys.register_accelerator("Ctrl+Alt+K", received.handler("k")));
    ASSERT_TRUE(keys.register_accelerator("Super+F7", received.handler("f7")));
    EXPECT_EQ(x11_probe_shortcut_grab(env, "Ctrl+Alt+K"), ShortcutGrabProbe(GrabTaken{}));
    EXPECT_EQ(error_of(keys.register_accelerator("Ctrl+Alt+K", received.handler("again"))),
              "Ctrl+Alt+K is already registered");

    ASSERT_TRUE(keys.unregister_accelerator("Ctrl+Alt+K"));
    EXPECT_TRUE(free_on_server(env, "Ctrl+Alt+K"));
    EXPECT_EQ(x11_probe_shortcut_grab(env, "Super+F7"), ShortcutGrabProbe(GrabTaken{}));
    EXPECT_EQ(error_of(keys.unregister_accelerator("Ctrl+Alt+K")), "Ctrl+Alt+K is not registered");
    Keyboard keyboard(display.name());
    keyboard.chord({XK_Control_L, XK_Alt_L, XK_k});
    keyboard.chord({XK_Super_L, XK_F7});
    EXPECT_EQ(received.wait_for(2), (std::vector<std::string>{"f7 down", "f7 up"}));

    keys.stop();
    EXPECT_TRUE(free_on_server(env, "Super+F7"));
    // A registration after the stop connects anew.
    ASSERT_TRUE(keys.register_accelerator("Super+F7", received.handler("f7 again")));
    keyboard.chord({XK_Super_L, XK_F7});
    EXPECT_EQ(received.wait_for(4).back(), "f7 again up");
}

TEST(X11GlobalShortcutsTest, TextsItCannotGrabAndNoXServer) {
    X11GlobalShortcuts keys(brund::Env::for_test({}));
    EXPECT_TRUE(keys.can_parse("Ctrl+Alt+N"));
    EXPECT_TRUE(keys.can_parse("Super+Shift+KeyA"));
    EXPECT_TRUE(keys.can_parse("Ctrl+Digit1"));
    EXPECT_FALSE(keys.can_parse("Ctrl+PageUp"));
    EXPECT_FALSE(keys.can_parse("Super+F25"));
    EXPECT_EQ(error_of(keys.register_accelerator("Ctrl+Alt+N", [](ShortcutKeyEvent) {})),
              "no X server: DISPLAY is not set");
    EXPECT_EQ(error_of(keys.register_accelerator("Ctrl+PageUp", [](ShortcutKeyEvent) {})),
              "Ctrl+PageUp is not a key this desktop knows");
}

TEST(X11GlobalShortcutsTest, TheGrabCheckAnswersInTheShortcutCodesTerms) {
    EXPECT_TRUE(std::holds_alternative<KeyComboFree>(key_combo_check_of(GrabFree{})));
    EXPECT_TRUE(std::holds_alternative<KeyComboGrabbed>(key_combo_check_of(GrabTaken{})));
    EXPECT_TRUE(std::holds_alternative<KeyComboUndecided>(key_combo_check_of(GrabUnknown{})));
    const KeyComboCheck failed = key_combo_check_of(GrabFailed{"X connection failed: gone"});
    ASSERT_TRUE(std::holds_alternative<KeyComboError>(failed));
    EXPECT_EQ(std::get<KeyComboError>(failed).message, "X connection failed: gone");
}

}  // namespace
}  // namespace norv::shell
