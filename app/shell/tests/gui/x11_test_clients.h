// Other clients of a test's X display: the user's keyboard through XTEST,
// and a program holding a key grab as a desktop's own shortcut would.
// Include it after every header that Xlib's macros (None, Bool…) would break.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>

namespace norv::shell::x11_test {

class Keyboard {
public:
    explicit Keyboard(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
        if (!x_) throw std::runtime_error("cannot open the test display");
    }
    ~Keyboard() { XCloseDisplay(x_); }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // Presses the keys in order and lets them go in reverse order.
    void chord(std::initializer_list<KeySym> keys) {
        for (KeySym key : keys) send(key, true);
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) send(*key, false);
        XSync(x_, False);
    }
    void tap(KeySym key) { chord({key}); }
    void send(KeySym key, bool down) { XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, key), down, CurrentTime); }
    void sync() { XSync(x_, False); }

private:
    Display* x_;
};

class GrabbingClient {
public:
    GrabbingClient(const std::string& display, KeySym keysym, unsigned int modifiers)
        : x_(XOpenDisplay(display.c_str())) {
        if (!x_) throw std::runtime_error("cannot open the test display");
        XGrabKey(x_, XKeysymToKeycode(x_, keysym), modifiers, DefaultRootWindow(x_), True, GrabModeAsync,
                 GrabModeAsync);
        XSync(x_, False);
    }
    ~GrabbingClient() { XCloseDisplay(x_); }
    GrabbingClient(const GrabbingClient&) = delete;
    GrabbingClient& operator=(const GrabbingClient&) = delete;

private:
    Display* x_;
};

}  // namespace norv::shell::x11_test
