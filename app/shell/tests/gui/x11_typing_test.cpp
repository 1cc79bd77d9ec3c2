// Typing through XTEST on a virtual display of the test's own, checked by
// what a small X client of the test receives.
#include "norv-shell/x11_typing.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "brund-test/desktop_session.h"
#include "brund-test/wait.h"

// Last: Xlib's macros (None, Bool…) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace norv::shell {
namespace {

// Gives the code under test an environment holding just this display; for_test does not fall back
// to the process's own DISPLAY, as the empty environment further down shows.
brund::Env env_for(const std::string& display) {
    return brund::Env::for_test({{"DISPLAY", display}});
}

// A focused window that collects the key events it gets.
class KeyClient {
public:
    struct Key {
        bool pressed;
        unsigned int keycode;
        unsigned int state;  // modifiers held
        bool operator==(const Key&) const = default;
    };

    // The order matters: input is selected before mapping, the window is mapped before it takes
    // the focus, and the constructor returns once the server has handled all of it.
    explicit KeyClient(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
        if (!x_) throw std::runtime_error("cannot open the test display");
        window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 200, 100, 0, 0, 0);
        // Selected before XMapWindow, since StructureNotifyMask is what delivers MapNotify;
        // selected later, the event could be missed and the loop below would block for ever.
        XSelectInput(x_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(x_, window_);
        bool mapped = false;
        while (!mapped) {
            XEvent event;
            XNextEvent(x_, &event);
            mapped = event.type == MapNotify;
        }
        // The X server refuses the focus to a window that is not viewable, hence the wait for
        // MapNotify first.
        XSetInputFocus(x_, window_, RevertToParent, CurrentTime);
        // The keys come over another connection, and the server keeps no order between
        // connections; without this round trip a key could be handled before the focus change.
        XSync(x_, False);
    }
    ~KeyClient() { XCloseDisplay(x_); }
    KeyClient(const KeyClient&) = delete;
    KeyClient& operator=(const KeyClient&) = delete;

    // Gives 0 when no key of the display's keyboard carries the keysym.
    unsigned int keycode_of(KeySym keysym) { return XKeysymToKeycode(x_, keysym); }

    // The key events that arrived, waiting until there are `count`.
    std::vector<Key> keys(std::size_t count) {
        // The result is dropped on purpose: if the wait runs out, the caller's comparison fails
        // and prints the events that did come.
        brund::test::wait_until([&] {
            // XPending does not block, so XNextEvent is called only with an event queued; events
            // other than keys are read and dropped.
            while (XPending(x_) > 0) {
                XEvent event;
                XNextEvent(x_, &event);
                if (event.type == KeyPress || event.type == KeyRelease)
                    keys_.push_back({event.type == KeyPress, event.xkey.keycode, event.xkey.state});
            }
            return keys_.size() >= count;
        });
        // Holds every key event since construction, not just the new ones, and may be longer than
        // `count`, so a surplus event fails an exact comparison.
        return keys_;
    }

private:
    Display* x_;
    Window window_ = 0;
    std::vector<Key> keys_;
};

TEST(X11TypingTest, KeysPressedThroughXtestReachTheFocusedWindow) {
    brund::test::VirtualDisplay display;
    KeyClient client(display.name());
    auto connection = X11Connection::open(env_for(display.name()));
    ASSERT_TRUE(connection.has_value()) << connection.error();
    ASSERT_TRUE(x11_injector_new(env_for(display.name())).has_value());

    // The last keysym sits on no key here; the answer must keep its place in the list as {false,
    // 0}.
    const std::vector<std::uint32_t> keysyms = {XK_Control_L, XK_Shift_L, XK_v, 0x10fffff};
    auto keycodes = x11_keycodes_for(*connection, keysyms);
    ASSERT_TRUE(keycodes.has_value()) << keycodes.error().message;
    // Core X keycodes lie between 8 and 255, so the narrowing loses nothing.
    const auto control = static_cast<std::uint8_t>(client.keycode_of(XK_Control_L));
    const auto shift = static_cast<std::uint8_t>(client.keycode_of(XK_Shift_L));
    const auto v = static_cast<std::uint8_t>(client.keycode_of(XK_v));
    EXPECT_EQ(*keycodes, (std::vector<KeycodeFound>{{true, control}, {true, shift}, {true, v}, {false, 0}}));

    // Ctrl+V: the v arrives with Control held, and in the order sent.
    for (const auto& [keycode, pressed] : std::vector<std::pair<std::uint8_t, bool>>{
             {control, true}, {v, true}, {v, false}, {control, false}}) {
        auto sent = x11_fake_key(*connection, keycode, pressed);
        ASSERT_TRUE(sent.has_value()) << sent.error().message;
    }
    // X reports the modifiers as they were just before the event: Control's own press therefore
    // carries 0, and its release still carries ControlMask.
    EXPECT_EQ(client.keys(4), (std::vector<KeyClient::Key>{{true, control, 0},
                                                           {true, v, ControlMask},
                                                           {false, v, ControlMask},
                                                           {false, control, ControlMask}}));
}

TEST(X11TypingTest, TheCheckNamesWhatIsMissing) {
    brund::test::VirtualDisplay without_xtest("640x480x24", {"-extension", "XTEST"});
    EXPECT_EQ(x11_injector_new(env_for(without_xtest.name())),
              std::unexpected(std::string("the X server has no XTEST extension")));
    // The availability check passes on the same server, so it does not depend on XTEST; only
    // making the injector does.
    EXPECT_TRUE(x11_check_available(env_for(without_xtest.name())).has_value());
    EXPECT_EQ(x11_check_available(env_for(without_xtest.name() + ".3")),
              std::unexpected(std::string("no screen")));
    // This server lacks both screen 3 and XTEST, and the screen is the one reported, which fixes
    // the order of the checks.
    EXPECT_EQ(x11_injector_new(env_for(without_xtest.name() + ".3")),
              std::unexpected(std::string("no screen")));
    EXPECT_EQ(x11_injector_new(brund::Env::for_test({})),
              std::unexpected(std::string("no X server: DISPLAY is not set")));
    // A display number no server takes (its TCP port would lie beyond 65535).
    EXPECT_EQ(x11_injector_new(env_for(":59999")),
              std::unexpected(std::string("no X server: the connection to the X server failed or was lost")));
}

TEST(X11TypingTest, ALostConnectionShowsWhenTheNextKeyIsWritten) {
    // Optional, so that the server can be ended in mid-test while the connection lives on.
    std::optional<brund::test::VirtualDisplay> display;
    display.emplace("640x480x24");
    auto connection = X11Connection::open(env_for(display->name()));
    ASSERT_TRUE(connection.has_value()) << connection.error();
    // A press and release that succeed first show that the later failure comes from the lost
    // server and not from the keycode.
    ASSERT_TRUE(x11_fake_key(*connection, 38, true).has_value());
    ASSERT_TRUE(x11_fake_key(*connection, 38, false).has_value());
    display.reset();  // the server ends
    const std::string lost = "X11: the connection to the X server failed or was lost";
    auto pressed = x11_fake_key(*connection, 38, true);
    ASSERT_FALSE(pressed.has_value());
    EXPECT_EQ(pressed.error().kind, InjectError::Kind::TypingFailed);
    EXPECT_EQ(pressed.error().message, lost);
    // A keycode lookup on the dead connection must fail with the same kind and text as a key
    // press.
    const std::vector<std::uint32_t> keysyms = {XK_v};
    auto keycodes = x11_keycodes_for(*connection, keysyms);
    ASSERT_FALSE(keycodes.has_value());
    EXPECT_EQ(keycodes.error().kind, InjectError::Kind::TypingFailed);
    EXPECT_EQ(keycodes.error().message, lost);
}

// Needs no X server: the mapping is a flat table with per_keycode entries for each keycode, so a
// keysym at index i belongs to min_keycode + i / per_keycode.
TEST(X11KeyboardMapping, AKeysymsIndexGivesItsKeycode) {
    struct Case {
        std::string name;
        std::vector<std::uint32_t> mapping;
        std::uint8_t per_keycode;
        std::uint8_t min_keycode;
        std::vector<std::uint32_t> wanted;
        std::vector<KeycodeFound> expected;
    };
    // With three columns from keycode 8, 'v' first stands at index 7, and 7 / 3 = 2 gives keycode
    // 10; its second place at index 9 is ignored. 'V' at index 10 gives 8 + 3 = 11.
    const std::vector<std::uint32_t> three_columns = {0, 0, 0, 0, 0, 0, 0, 'v', 0, 'v', 'V', 0};
    // Results follow the order of `wanted`. In the 'z' case, index 10 from keycode 250 gives 260,
    // beyond a byte: the entry is not found, yet its keycode field holds 260 - 256 = 4, so only
    // the flag tells whether a key was found.
    const std::vector<Case> cases = {
        {"index 7 of three columns from 8",
         three_columns,
         3,
         8,
         {'v', 'V', 'x'},
         {{true, 10}, {true, 11}, {false, 0}}},
        {"no columns count as one", {'a', 'b', 'c'}, 0, 8, {'c', 'a'}, {{true, 10}, {true, 8}}},
        {"an empty mapping finds nothing", {}, 4, 8, {'a', 'b'}, {{false, 0}, {false, 0}}},
        {"beyond keycode 255", std::vector<std::uint32_t>(12, 0), 1, 250, {0}, {{true, 250}}},
        {"only the first place counts", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 'z'}, 1, 250, {'z'}, {{false, 4}}},
        {"nothing wanted", three_columns, 3, 8, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keycodes_in_mapping(c.mapping, c.per_keycode, c.min_keycode, c.wanted), c.expected)
            << c.name;
}

}  // namespace
}  // namespace norv::shell
