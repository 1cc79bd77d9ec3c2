/*
 * Wraps an xcb connection to the display named in an Env, and uses it to look up keycodes and to
 * send key events through XTEST. Opening copies the root window and the keycode range out of the
 * server's setup data, and the other functions read them from the connection object. Keysyms
 * become keycodes through one fetch of the keyboard mapping, searched by a function that needs no
 * server. Failures come back as text built from the X error code or the connection's state.
 */
#include "norv-shell/x11_typing.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <string_view>

#include "brund-support/spawn.h"

namespace norv::shell {
namespace {

// An empty result means the connection is healthy, and callers test for that with empty(). xcb
// does not clear a connection's error, so a non-empty text is final for that connection.
std::string connection_error_text(int code) {
    switch (code) {
        case 0:
            return {};
        case XCB_CONN_ERROR:
            return "the connection to the X server failed or was lost";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return "the X server does not support an extension the connection needs";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return "out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
            return "a request was longer than the X server accepts";
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "the display name could not be read";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "the X server has no such screen";
        case XCB_CONN_CLOSED_FDPASSING_FAILED:
            return "passing a file descriptor failed";
        default:
            return "X connection error " + std::to_string(code);
    }
}

// An X error reply: its code, or the connection's state when there was no
// reply at all.
std::string reply_error_text(const X11Connection& connection, const xcb_generic_error_t* error) {
    if (error) return "X error " + std::to_string(error->error_code);
    std::string text = connection.error_text();
    // The connection can still be healthy here, so a fixed text keeps the message from being
    // empty.
    return text.empty() ? "no reply from the X server" : text;
}

InjectError typing_failed(std::string text) {
    return InjectError{InjectError::Kind::TypingFailed, "X11: " + std::move(text)};
}

}  // namespace

void X11Connection::Disconnect::operator()(xcb_connection_t* connection) const {
    xcb_disconnect(connection);
}

X11Connection::X11Connection(std::unique_ptr<xcb_connection_t, Disconnect> connection, std::uint32_t root,
                             std::uint8_t min, std::uint8_t max)
    : connection_(std::move(connection)), root_(root), min_keycode_(min), max_keycode_(max) {}

// A moved-from object holds no connection, and error_text() then answers "not connected" instead
// of handing xcb a null pointer.
X11Connection::X11Connection(X11Connection&&) noexcept = default;
X11Connection& X11Connection::operator=(X11Connection&&) noexcept = default;
X11Connection::~X11Connection() = default;

std::string X11Connection::error_text() const {
    return connection_ ? connection_error_text(xcb_connection_has_error(connection_.get())) : "not connected";
}

std::expected<X11Connection, std::string> X11Connection::open(const brund::Env& env) {
    // The Env's display only: xcb would read the process's DISPLAY for an
    // empty name.
    const auto display = env.non_empty("DISPLAY");
    if (!display) return std::unexpected(std::string("no X server: DISPLAY is not set"));
    const std::string name(*display);
    int screen_number = 0;
    // xcb_connect returns an object even when it fails, so success has to be read from the error
    // code. The failed object must still be released, which the unique_ptr does on the early
    // returns below.
    std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(name.c_str(), &screen_number));
    if (const int code = xcb_connection_has_error(connection.get())) {
        if (code == XCB_CONN_CLOSED_INVALID_SCREEN) return std::unexpected(std::string("no screen"));
        return std::unexpected("no X server: " + connection_error_text(code));
    }
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // The display name can select a screen: ":0.1" sets the number to 1 and steps once. `rem`
    // counts the screens left and ends the loop before it runs past the list.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0 || !screens.data) return std::unexpected(std::string("no screen"));
    return X11Connection(std::move(connection), screens.data->root, setup->min_keycode, setup->max_keycode);
}

std::expected<void, std::string> x11_check_available(const brund::Env& env) {
    auto connection = X11Connection::open(env);
    if (!connection) return std::unexpected(std::move(connection.error()));
    return {};
}

// Checks for what x11_fake_key() needs, on a connection that is closed again on return. xcb shuts
// a connection down when asked to send a request of an extension the server lacks, so the check
// belongs before the first key.
std::expected<void, std::string> x11_injector_new(const brund::Env& env) {
    auto connection = X11Connection::open(env);
    if (!connection) return std::unexpected(std::move(connection.error()));
    static constexpr std::string_view extension = "XTEST";
    brund::PipeSignalBlock no_sigpipe;
    const xcb_query_extension_cookie_t cookie =
        xcb_query_extension(connection->get(), extension.size(), extension.data());
    if (std::string sent = connection->error_text(); !sent.empty()) return std::unexpected("X11: " + sent);
    xcb_generic_error_t* error = nullptr;
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection->get(), cookie, &error);
    if (!reply) {
        std::string text = reply_error_text(*connection, error);
        std::free(error);
        return std::unexpected(std::move(text));
    }
    const bool present = reply->present != 0;
    std::free(reply);
    if (!present) return std::unexpected(std::string("the X server has no XTEST extension"));
    return {};
}

// Success means the request was written, not that the server accepted it. A press needs a matching
// release from the caller, or the key stays down.
std::expected<void, InjectError> x11_fake_key(X11Connection& connection, std::uint8_t keycode, bool pressed) {
    brund::PipeSignalBlock no_sigpipe;
    xcb_test_fake_input(connection.get(), pressed ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode,
                        XCB_CURRENT_TIME, connection.root(), 0, 0, 0);
    // Written now, so a lost connection shows here and the key is not left
    // in the buffer; no reply is asked for.
    if (xcb_flush(connection.get()) <= 0) return std::unexpected(typing_failed(connection.error_text()));
    return {};
}

// The mapping is a flat table with `per_keycode` keysyms for each key, in keycode order. With 4
// columns and a lowest keycode of 8, a match at index 121 gives 121 / 4 = 30, plus 8, keycode 38.
// The column, here 1, is not reported. The result has one entry per requested keysym, in the same
// order.
std::vector<KeycodeFound> keycodes_in_mapping(std::span<const std::uint32_t> mapping,
                                              std::uint8_t per_keycode, std::uint8_t min_keycode,
                                              std::span<const std::uint32_t> keysyms) {
    // Keeps the division below from dividing by zero.
    const std::size_t columns = per_keycode == 0 ? 1 : per_keycode;
    std::vector<KeycodeFound> found;
    found.reserve(keysyms.size());
    for (const std::uint32_t keysym : keysyms) {
        KeycodeFound entry;
        for (std::size_t j = 0; j < mapping.size(); ++j) {
            if (mapping[j] != keysym) continue;
            const std::size_t keycode = j / columns + min_keycode;
            entry = {keycode < 256, static_cast<std::uint8_t>(keycode & 0xFF)};
            // The first match wins, which is the lowest keycode carrying the keysym.
            break;
        }
        found.push_back(entry);
    }
    return found;
}

std::expected<std::vector<KeycodeFound>, InjectError> x11_keycodes_for(
    X11Connection& connection, std::span<const std::uint32_t> keysyms) {
    brund::PipeSignalBlock no_sigpipe;
    // The count field is one byte wide.
    const auto count = static_cast<std::uint8_t>(connection.max_keycode() - connection.min_keycode() + 1);
    const xcb_get_keyboard_mapping_cookie_t cookie =
        xcb_get_keyboard_mapping(connection.get(), connection.min_keycode(), count);
    xcb_generic_error_t* error = nullptr;
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(connection.get(), cookie, &error);
    if (!reply) {
        std::string text = reply_error_text(connection, error);
        std::free(error);
        return std::unexpected(typing_failed(std::move(text)));
    }
    const std::span<const std::uint32_t> mapping(
        xcb_get_keyboard_mapping_keysyms(reply),
        static_cast<std::size_t>(xcb_get_keyboard_mapping_keysyms_length(reply)));
    // `mapping` points into the reply, so the search has to finish before the reply is freed; the
    // result holds its own values.
    auto found = keycodes_in_mapping(mapping, reply->keysyms_per_keycode, connection.min_keycode(), keysyms);
    std::free(reply);
    return found;
}

}  // namespace norv::shell
