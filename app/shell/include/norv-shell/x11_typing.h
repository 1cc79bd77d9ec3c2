// Typing through the desktop's X server: the check that an X server with
// the XTEST extension is there, and the two requests the X11 paste backend
// presses its keys with. No GTK here: each caller opens a connection of its
// own, off the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "brund-support/env.h"
#include "norv-app/injection/text_injector.h"

struct xcb_connection_t;

namespace norv::shell {

// One connection to the X server of the Env's DISPLAY, with what the typing
// needs of its setup. Move-only; for one thread at a time.
class X11Connection {
public:
    // "no X server: {reason}" when no connection could be made (DISPLAY not
    // set in the Env, nothing listening, refused), "no screen" when the
    // display names a screen the server does not have.
    static std::expected<X11Connection, std::string> open(const brund::Env& env);

    X11Connection(X11Connection&&) noexcept;
    X11Connection& operator=(X11Connection&&) noexcept;
    ~X11Connection();

    xcb_connection_t* get() const { return connection_.get(); }
    std::uint32_t root() const { return root_; }  // of the screen in use
    std::uint8_t min_keycode() const { return min_keycode_; }
    std::uint8_t max_keycode() const { return max_keycode_; }

    // The connection's error as text ("the connection to the X server was
    // lost"), or an empty text while it works.
    std::string error_text() const;

private:
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const;
    };
    X11Connection(std::unique_ptr<xcb_connection_t, Disconnect> connection, std::uint32_t root,
                  std::uint8_t min, std::uint8_t max);
    std::unique_ptr<xcb_connection_t, Disconnect> connection_;
    std::uint32_t root_ = 0;
    std::uint8_t min_keycode_ = 0;
    std::uint8_t max_keycode_ = 0;
};

// Whether the X server of the Env's DISPLAY answers with a screen: the
// errors of X11Connection::open. The connection is closed again.
std::expected<void, std::string> x11_check_available(const brund::Env& env);

// Whether text can be typed through the X server: a connection (the errors
// of X11Connection::open unchanged) and the extension "XTEST" ("the X server
// has no XTEST extension"). The connection is closed again.
std::expected<void, std::string> x11_injector_new(const brund::Env& env);

// One XTEST key press or release on the screen's root window at the current
// time, not waited for: a broken connection shows only when the request
// cannot be written (TypingFailed, "X11: {}").
std::expected<void, InjectError> x11_fake_key(X11Connection& connection, std::uint8_t keycode, bool pressed);

struct KeycodeFound {
    bool found = false;
    std::uint8_t keycode = 0;  // not found: 0, or the low byte of a keycode beyond 255
    bool operator==(const KeycodeFound&) const = default;
};

// A keycode per keysym, in order, from the server's keyboard mapping: the
// first keycode that carries it in any column.
std::expected<std::vector<KeycodeFound>, InjectError> x11_keycodes_for(
    X11Connection& connection, std::span<const std::uint32_t> keysyms);

// The look-up of x11_keycodes_for in a mapping of `per_keycode` keysyms for
// each keycode from `min_keycode` on (0 taken as 1).
std::vector<KeycodeFound> keycodes_in_mapping(std::span<const std::uint32_t> mapping,
                                              std::uint8_t per_keycode, std::uint8_t min_keycode,
                                              std::span<const std::uint32_t> keysyms);

}  // namespace norv::shell
