// The X11 paste backend and the shortcut grab check on a virtual display of
// the test's own, checked by what small X clients of the test receive.
#include "norv-shell/x11_paste.h"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brund-test/desktop_session.h"
#include "brund-test/wait.h"

// Last: Xlib's macros (None, Bool…) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "x11_test_clients.h"

namespace norv::shell {
namespace {

using x11_test::GrabbingClient;

// The environment holds DISPLAY and nothing else, so the code under test connects to the virtual
// display. An empty one, as some tests pass, means no X server at all.
brund::Env env_for(const std::string& display) {
    return brund::Env::for_test({{"DISPLAY", display}});
}

// One key event as the target window received it. X reports in `state` the modifiers down just
// before the event, so the press of Ctrl itself carries 0 and its release carries ControlMask.
struct Key {
    bool pressed;
    KeySym keysym;
    unsigned int state;  // modifiers held
    bool operator==(const Key&) const = default;
};

// The events a paste must produce, in order. ctrl_v() gives four: Ctrl down with state 0, v down,
// v up and Ctrl up, each of these three with ControlMask (4). ctrl_v(ShiftMask) gives six, with
// the states 0, 4, 5, 5, 5, 4: Shift goes down after Ctrl and comes up before it.
std::vector<Key> ctrl_v(unsigned int extra = 0) {
    const unsigned int held = ControlMask | extra;
    std::vector<Key> keys = {{true, XK_Control_L, 0}};
    if (extra) keys.push_back({true, XK_Shift_L, ControlMask});
    keys.push_back({true, XK_v, held});
    keys.push_back({false, XK_v, held});
    if (extra) keys.push_back({false, XK_Shift_L, held});
    keys.push_back({false, XK_Control_L, extra ? ControlMask : held});
    return keys;
}

// A top-level window with an optional class and a child inside it, one of
// which gets the focus; collects the keys that reach either.
class TargetClient {
public:
    enum class Focus { Child, TopLevel };

    // Returns only once both windows are mapped and the focus and the root property have reached
    // the server, so a paste may follow at once. The class text is WM_CLASS in its raw form, two
    // strings each ended by a zero byte, which is why the callers give its length: 12 for gedit
    // and Gedit.
    TargetClient(const std::string& display, std::optional<std::string> wm_class, Focus focus,
                 bool announce_active)
        : x_(XOpenDisplay(display.c_str())) {
        if (!x_) throw std::runtime_error("cannot open the test display");
        top_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 300, 200, 0, 0, 0);
        child_ = XCreateSimpleWindow(x_, top_, 10, 10, 100, 50, 0, 0, 0);
        // Only the top-level window ever gets a class. With the focus on the child, a terminal can
        // be recognised only by going up from the child to its parent.
        if (wm_class)
            XChangeProperty(x_, top_, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(wm_class->data()),
                            static_cast<int>(wm_class->size()));
        // Selected before the windows are mapped, or the MapNotify events awaited below could be
        // missed. As both windows select keys, a key sent to the child stops there and is not
        // reported a second time for its parent.
        for (Window w : {top_, child_})
            XSelectInput(x_, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(x_, child_);
        XMapWindow(x_, top_);
        int mapped = 0;
        // Each window reports its own mapping, hence two. The wait matters because XSetInputFocus
        // on a window that is not viewable is a BadMatch error, which ends the process under
        // Xlib's default handler.
        while (mapped < 2) {
            XEvent event;
            XNextEvent(x_, &event);
            if (event.type == MapNotify) ++mapped;
        }
        const Window target = focus == Focus::Child ? child_ : top_;
        XSetInputFocus(x_, target, RevertToParent, CurrentTime);
        const Atom active = XInternAtom(x_, "_NET_ACTIVE_WINDOW", False);
        if (announce_active) {
            // Xlib takes data of format 32 as an array of longs, even where a long has 64 bits; a
            // 32-bit variable here would be read past its end.
            const unsigned long value = target;
            XChangeProperty(x_, DefaultRootWindow(x_), active, XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
        } else {
            // A property of the root window outlives the client that set it. Where several targets
            // follow each other on one display, the window of the one before would still be
            // announced as active.
            XDeleteProperty(x_, DefaultRootWindow(x_), active);
        }
        // The injector uses a connection of its own, and the server keeps no order between
        // connections. All requests above must be carried out before it looks.
        XSync(x_, False);
    }
    ~TargetClient() { XCloseDisplay(x_); }
    TargetClient(const TargetClient&) = delete;
    TargetClient& operator=(const TargetClient&) = delete;

    // Waits for `count` events in total since the window was made, not since the last call, as the
    // list is never cleared. When the wait gives up, what has come so far is returned, and the
    // caller's comparison shows which events are missing.
    std::vector<Key> keys(std::size_t count) {
        brund::test::wait_until([&] {
            while (XPending(x_) > 0) {
                XEvent event;
                XNextEvent(x_, &event);
                // Index 0 looks up the unshifted keysym, so v stays XK_v while Shift is held, as
                // ctrl_v() expects. Other events, such as a change of the window's structure, are
                // dropped.
                if (event.type == KeyPress || event.type == KeyRelease)
                    keys_.push_back(
                        {event.type == KeyPress, XLookupKeysym(&event.xkey, 0), event.xkey.state});
            }
            return keys_.size() >= count;
        });
        return keys_;
    }

private:
    Display* x_;
    Window top_ = 0;
    Window child_ = 0;
    std::vector<Key> keys_;
};

TEST(X11PasteTest, TwoPastesOfARunReachTheTargetAndTheUsersTextComesBack) {
    brund::test::VirtualDisplay display;
    TargetClient target(display.name(), std::string("gedit\0Gedit\0", 12), TargetClient::Focus::TopLevel,
                        true);
    auto clipboard = std::make_shared<MemoryClipboard>();
    ASSERT_TRUE(clipboard->set_text("A").has_value());
    X11PasteInjector injector(env_for(display.name()));

    // The first paste of a run saves the user's "A". The second finds "Hello" on the clipboard and
    // must not save that, or finish() would bring back the dictated text.
    ASSERT_TRUE(injector.paste(clipboard, "Hello").has_value());
    EXPECT_EQ(clipboard->text(), "Hello");
    ASSERT_TRUE(injector.paste(clipboard, " world").has_value());
    EXPECT_EQ(clipboard->text(), " world");
    std::vector<Key> both = ctrl_v();
    // A second vector, because insert() may not take its range from the vector it grows. Together
    // they make eight events.
    const std::vector<Key> second = ctrl_v();
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(target.keys(both.size()), both);

    (void)injector.finish();
    EXPECT_EQ(clipboard->text(), "A");
    // The next run saves afresh.
    ASSERT_TRUE(clipboard->set_text("B").has_value());
    ASSERT_TRUE(injector.paste(clipboard, "again").has_value());
    (void)injector.finish();
    EXPECT_EQ(clipboard->text(), "B");
}

TEST(X11PasteTest, ATerminalGetsCtrlShiftV) {
    struct Case {
        std::string name;
        std::optional<std::string> wm_class;
        TargetClient::Focus focus;
        bool announce_active;
        bool terminal;
    };
    // The four cases part the ways to the class: on the active window itself, above the focused
    // child when no active window is announced, above an active child, and nowhere. Without a
    // class the target gets the plain Ctrl+V.
    const std::vector<Case> cases = {
        {"the active terminal window", std::string("xterm\0XTerm\0", 12), TargetClient::Focus::TopLevel, true,
         true},
        {"a child without class in a terminal, by input focus", std::string("kitty\0kitty\0", 12),
         TargetClient::Focus::Child, false, true},
        {"a child without class in an editor", std::string("gedit\0Gedit\0", 12), TargetClient::Focus::Child,
         true, false},
        {"no class anywhere", std::nullopt, TargetClient::Focus::Child, true, false},
    };
    brund::test::VirtualDisplay display;
    for (const Case& c : cases) {
        // Made anew for each case, so the focus, the root property and the collected keys all
        // belong to this case. It is closed at the end of the round, after the injector.
        TargetClient target(display.name(), c.wm_class, c.focus, c.announce_active);
        auto clipboard = std::make_shared<MemoryClipboard>();
        X11PasteInjector injector(env_for(display.name()));
        ASSERT_TRUE(injector.paste(clipboard, "text").has_value()) << c.name;
        const std::vector<Key> expected = ctrl_v(c.terminal ? ShiftMask : 0);
        EXPECT_EQ(target.keys(expected.size()), expected) << c.name;
        (void)injector.finish();
        // It held no text before: the pasted one stays.
        EXPECT_EQ(clipboard->text(), "text") << c.name;
    }
}

// Reads what it holds and refuses writes while `refusing` is set.
class RefusingClipboard : public MemoryClipboard {
public:
    // A refused write leaves the held text as it was, and reading goes on working, so the injector
    // can still save the user's text before its own write fails.
    std::expected<void, std::string> set_text(std::string_view text) override {
        if (refusing) return std::unexpected(std::string("the owner left"));
        return MemoryClipboard::set_text(text);
    }
    bool refusing = false;
};

TEST(X11PasteTest, AFailedClipboardWriteIsAnErrorAndTheSavedTextStillComesBack) {
    brund::test::VirtualDisplay display;
    auto clipboard = std::make_shared<RefusingClipboard>();
    ASSERT_TRUE(clipboard->set_text("mine").has_value());
    clipboard->refusing = true;
    X11PasteInjector injector(env_for(display.name()));
    // The save comes before the write: "mine" is already kept when the write of "dictated" is
    // refused.
    auto pasted = injector.paste(clipboard, "dictated");
    ASSERT_FALSE(pasted.has_value());
    EXPECT_EQ(pasted.error().message, "clipboard: the owner left");
    EXPECT_EQ(pasted.error().kind, InjectError::Kind::TypingFailed);
    clipboard->refusing = false;
    // Without this the clipboard would still hold "mine" from the start, and the last check would
    // pass even if finish() restored nothing.
    ASSERT_TRUE(clipboard->set_text("dictated").has_value());  // as if a later write had got through
    (void)injector.finish();
    EXPECT_EQ(clipboard->text(), "mine");
}

TEST(X11PasteTest, WithoutAnXServerNothingIsPastedAndNothingWaits) {
    X11PasteInjector injector(brund::Env::for_test({}));
    auto clipboard = std::make_shared<MemoryClipboard>();
    auto pasted = injector.paste(clipboard, "text");
    ASSERT_FALSE(pasted.has_value());
    // A missing server is `Failed`, unlike the refused clipboard write above, which is
    // `TypingFailed`.
    EXPECT_EQ(pasted.error().kind, InjectError::Kind::Failed);
    EXPECT_EQ(pasted.error().message, "no X server: DISPLAY is not set");
    EXPECT_EQ(clipboard->text(), std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    // With no server there are no keys to watch, so the call must return early and not use up its
    // 30 seconds. The bound of 5 leaves room for a slow machine.
    x11_wait_keys_released(brund::Env::for_test({}), std::chrono::seconds(30));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(X11PasteTest, TheBackendNeedsXtest) {
    // The server's own option switches the extension off. The factory must find that out when the
    // backend is made, before any paste is tried.
    brund::test::VirtualDisplay without_xtest("640x480x24", {"-extension", "XTEST"});
    auto made = x11_paste_injector(env_for(without_xtest.name()));
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message, "the X server has no XTEST extension");
    brund::test::VirtualDisplay with_xtest("640x480x24");
    auto ready = x11_paste_injector(env_for(with_xtest.name()));
    ASSERT_TRUE(ready.has_value()) << ready.error().message;
    EXPECT_EQ((*ready)->method(), InjectMethod::XtestPaste);
}

TEST(X11PasteTest, TheKeyWaitEndsWhenTheModifiersAreUpOrAtTheDeadline) {
    brund::test::VirtualDisplay display;
    Display* x = XOpenDisplay(display.name().c_str());
    ASSERT_NE(x, nullptr);
    const auto env = env_for(display.name());
    // XTEST takes key codes, not keysyms, and the code depends on the server's keyboard map.
    const KeyCode control = XKeysymToKeycode(x, XK_Control_R);
    // The last argument is a delay in milliseconds; CurrentTime is 0, so the key goes down at
    // once. It stays down for every client until it is released below, which is what the wait on
    // another connection sees.
    XTestFakeKeyEvent(x, control, True, CurrentTime);
    XSync(x, False);
    auto start = std::chrono::steady_clock::now();
    x11_wait_keys_released(env, std::chrono::milliseconds(200));
    // Only the lower bound is checked: the key is never let go, so the wait may not end before its
    // 200 ms are over.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));

    XTestFakeKeyEvent(x, control, False, CurrentTime);
    XSync(x, False);
    start = std::chrono::steady_clock::now();
    x11_wait_keys_released(env, std::chrono::seconds(30));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    XCloseDisplay(x);
}

TEST(X11ShortcutGrabTest, AnotherClientsGrabIsSeenWithLockAndNumLockToo) {
    brund::test::VirtualDisplay display;
    const auto env = env_for(display.name());
    EXPECT_EQ(x11_probe_shortcut_grab(env, "Ctrl+Alt+KeyK"), ShortcutGrabProbe(GrabFree{}));
    // The probe let its own grabs go: asking again still finds the keys free.
    EXPECT_EQ(x11_probe_shortcut_grab(env, "Ctrl+Alt+KeyK"), ShortcutGrabProbe(GrabFree{}));
    {
        // X matches a grab's modifiers exactly, so this one holds Ctrl+Alt+K only with Mod2, Num
        // Lock's usual modifier, on. The plain combination is free, and the probe finds the
        // conflict only by trying the lock variants too.
        GrabbingClient other(display.name(), XK_k, ControlMask | Mod1Mask | Mod2Mask);
        EXPECT_EQ(x11_probe_shortcut_grab(env, "Ctrl+Alt+KeyK"), ShortcutGrabProbe(GrabTaken{}));
        EXPECT_EQ(x11_probe_shortcut_grab(env, "Ctrl+KeyK"), ShortcutGrabProbe(GrabFree{}));
    }
    {
        GrabbingClient other(display.name(), XK_F7, ShiftMask | LockMask);
        EXPECT_EQ(x11_probe_shortcut_grab(env, "Shift+F7"), ShortcutGrabProbe(GrabTaken{}));
    }
    // Keys with no known keysym give "unknown", neither free nor taken.
    EXPECT_EQ(x11_probe_shortcut_grab(env, "Super+F25"), ShortcutGrabProbe(GrabUnknown{}));
    EXPECT_EQ(x11_probe_shortcut_grab(env, "Ctrl+PageUp"), ShortcutGrabProbe(GrabUnknown{}));
    // In a display name the suffix .3 asks for screen 3. The answer is "unknown" here, while a
    // missing DISPLAY below is a failure with its message.
    EXPECT_EQ(x11_probe_shortcut_grab(env_for(display.name() + ".3"), "Ctrl+KeyK"),
              ShortcutGrabProbe(GrabUnknown{}));
    EXPECT_EQ(x11_probe_shortcut_grab(brund::Env::for_test({}), "Ctrl+KeyK"),
              ShortcutGrabProbe(GrabFailed{"no X server: DISPLAY is not set"}));
}

TEST(X11ShortcutTextTest, KeyNamesAndModifiers) {
    // Letters map to the lower-case keysym whatever their case, so Z gives 0x7A. Function keys
    // count up from F1: F24 is 0xFFBE + 23 = 0xFFD5, and F25 is out of range. Names such as ESC
    // ignore case, but the F of a function key does not.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> keys = {
        {"KeyA", 0x61},           {"a", 0x61},          {"Z", 0x7A},
        {"Digit7", 0x37},         {"7", 0x37},          {"F1", 0xFFBE},
        {"F24", 0xFFD5},          {"F+3", 0xFFC0},      {"F25", std::nullopt},
        {"F0", std::nullopt},     {"f5", std::nullopt}, {"Tab", 0xFF09},
        {"ESC", 0xFF1B},          {"escape", 0xFF1B},   {"Space", 0x20},
        {"Return", 0xFF0D},       {"enter", 0xFF0D},    {"BackSpace", 0xFF08},
        {"PageUp", std::nullopt}, {"", std::nullopt},   {"Key", std::nullopt},
        {"KeyAB", std::nullopt},  {"+", std::nullopt},  {"Digit", std::nullopt}};
    for (const auto& [name, keysym] : keys) EXPECT_EQ(key_name_to_keysym(name), keysym) << name;

    // The bits are X's: Shift 1, Ctrl 4, Alt 8, Super 0x40. They are combined by OR, so a repeated
    // Alt stays 8, and Ctrl+Alt gives 0x0C. A lower-case modifier counts for nothing here.
    const std::vector<std::pair<std::string, std::uint16_t>> masks = {
        {"Ctrl+Alt+KeyK", 0x0C}, {"CommandOrControl+Shift+D", 0x05},
        {"Super+Space", 0x40},   {"ctrl+x", 0},
        {"Alt+Alt+F4", 0x08},    {"KeyK", 0}};
    for (const auto& [shortcut, mask] : masks) EXPECT_EQ(shortcut_modifier_mask(shortcut), mask) << shortcut;
}

TEST(X11ShortcutTextTest, WindowClassesAndTerminals) {
    EXPECT_EQ(wm_class_text(std::string("gnome-terminal-server\0Gnome-terminal\0", 37)),
              "gnome-terminal-server Gnome-terminal");
    // Empty parts leave no spaces behind, and the byte 0xFF, which is not valid UTF-8, becomes the
    // replacement character U+FFFD, three bytes long.
    EXPECT_EQ(wm_class_text(std::string("\0\0a\xff\0", 5)), "a\xEF\xBF\xBD");
    EXPECT_EQ(wm_class_text(""), "");
    // A name must match as a whole word, with a space or a comma between words: xtermish is no
    // terminal, and org.gnome.Terminal is not taken for one by its last part.
    const std::vector<std::pair<std::string, bool>> classes = {
        {"xterm XTerm", true},         {"Alacritty,Alacritty", true},
        {"org.gnome.Terminal", false}, {"my terminal", true},
        {"Terminator", true},          {"gedit Gedit", false},
        {"xtermish", false},           {"", false}};
    for (const auto& [text, terminal] : classes) EXPECT_EQ(is_terminal_class(text), terminal) << text;
}

}  // namespace
}  // namespace norv::shell
