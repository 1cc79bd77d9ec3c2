/*
 * Turns accelerator strings into key grabs on the X root window and calls a handler when such a
 * key goes down or up. Registration runs on the caller's thread: on first use it opens the
 * connection and starts the listener, then it finds the keycode, grabs the key and adds a table
 * entry. The listener thread matches key events against that table and runs the handlers. Where
 * both locks are needed, `requests` is taken before `table_mutex`. Stopping releases the grabs,
 * joins the thread and drops the connection, and a later registration opens a new one.
 */
#include "norv-shell/x11_shortcuts.h"

#include <fmt/format.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "brund-support/spawn.h"
#include "norv-shell/x11_typing.h"

namespace norv::shell {
namespace {

// The locks a grab ignores: Caps Lock (Lock) and Num Lock (Mod2).
constexpr std::uint16_t lock_masks = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;

// A grab matches one exact modifier state, so a shortcut is grabbed once for each on/off
// combination of the two locks. Control (0x04) gives 0x04, 0x06, 0x14 and 0x16; without a variant
// the shortcut would go dead in that lock state.
std::array<std::uint16_t, 4> lock_variants(std::uint16_t mask) {
    return {mask, static_cast<std::uint16_t>(mask | XCB_MOD_MASK_LOCK),
            static_cast<std::uint16_t>(mask | XCB_MOD_MASK_2), static_cast<std::uint16_t>(mask | lock_masks)};
}

// The key is the text after the last plus sign: "Ctrl+Shift+K" gives "K", and "F5" is returned
// whole. The result is a view into the argument and must not outlive it.
std::string_view key_part(std::string_view accelerator) {
    const std::size_t plus = accelerator.rfind('+');
    return plus == std::string_view::npos ? accelerator : accelerator.substr(plus + 1);
}

struct Grab {
    std::uint8_t keycode = 0;
    // deliver() strips the two lock bits from the event before comparing, so a mask that contained
    // one of them would never match.
    std::uint16_t mask = 0;
    std::shared_ptr<const ShortcutKeyHandler> handler;
    bool down = false;  // pressed and not yet released
};

struct Xfree {
    void operator()(void* p) const { std::free(p); }
};
using EventPtr = std::unique_ptr<xcb_generic_event_t, Xfree>;

// The top bit marks an event that came through a SendEvent request. The wake message from
// shut_down() arrives as 33 + 128 = 161, and without the mask listen() would not see it as a
// client message.
std::uint8_t event_type(const xcb_generic_event_t& event) {
    return event.response_type & 0x7F;
}

xcb_extension_t xkb_extension = {"XKEYBOARD", 0};

// One XKB request of `body` (its four header bytes left for xcb to fill)
// and its reply; none when the server refused it.
template <class Request>
EventPtr xkb_request(xcb_connection_t* c, std::uint8_t minor, Request& body) {
    xcb_protocol_request_t request{};
    request.count = 2;
    request.ext = &xkb_extension;
    request.opcode = minor;
    request.isvoid = 0;
    // xcb_send_request may use the two slots in front of the pointer it is given, so the request
    // data starts at index 2.
    std::array<iovec, 4> parts{};
    parts[2].iov_base = &body;
    parts[2].iov_len = sizeof(body);
    parts[3].iov_base = nullptr;
    // Pads the request to a multiple of four bytes: a body of 10 bytes would get 2, while the 8
    // and 28 used here get 0.
    parts[3].iov_len = -sizeof(body) & 3;
    const unsigned int sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts.data() + 2, &request);
    xcb_generic_error_t* error = nullptr;
    void* reply = xcb_wait_for_reply(c, sequence, &error);
    std::free(error);
    return EventPtr(static_cast<xcb_generic_event_t*>(reply));
}

// XKB's detectable auto-repeat for this connection: a held key repeats its
// press alone, with no release in between. False where the server has no XKB.
bool detectable_auto_repeat(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xkb_extension);
    if (!xkb || !xkb->present) return false;
    struct {
        std::uint8_t header[4];
        std::uint16_t wanted_major = 1;
        std::uint16_t wanted_minor = 0;
    } use{};
    constexpr std::uint8_t use_extension = 0;
    // The server refuses other XKB requests from a client until this one has negotiated a version,
    // so it has to come first.
    EventPtr used = xkb_request(c, use_extension, use);
    if (!used || !reinterpret_cast<const std::uint8_t*>(used.get())[1]) return false;
    constexpr std::uint32_t detectable = 1;         // XkbPCF_DetectableAutoRepeatMask
    constexpr std::uint16_t core_keyboard = 0x100;  // XkbUseCoreKbd
    struct {
        std::uint8_t header[4];
        std::uint16_t device = core_keyboard;
        std::uint16_t pad = 0;
        std::uint32_t change = detectable;
        std::uint32_t value = detectable;
        std::uint32_t controls_to_change = 0;
        std::uint32_t auto_controls = 0;
        std::uint32_t auto_control_values = 0;
    } flags{};
    constexpr std::uint8_t per_client_flags = 21;
    EventPtr set = xkb_request(c, per_client_flags, flags);
    if (!set) return false;
    // The flags now in force, after the reply's 8 header bytes and the supported ones.
    std::uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(set.get()) + 12, sizeof(value));
    // A reply alone does not mean the flag was accepted, so the answer comes from the value the
    // server reports.
    return (value & detectable) != 0;
}

}  // namespace

struct X11GlobalShortcuts::Impl {
    explicit Impl(brund::Env e) : env(std::move(e)) {}

    brund::Env env;
    // Serialises registrations, unregistrations and the stop; the connection
    // and the thread change only under it.
    std::mutex requests;
    // Empty until the first registration and again after a stop. A lost connection stays here, and
    // registrations keep failing, until stop() clears it.
    std::optional<X11Connection> connection;
    xcb_window_t wake_window = 0;
    std::thread listener;
    std::atomic<bool> stopping{false};
    // Set before the thread starts: the server sends no release while a key repeats.
    bool repeat_detectable = false;

    std::mutex table_mutex;
    std::map<std::string, Grab> grabs;  // guarded by table_mutex

    void log(brund::LogLevel level, std::string message) const {
        env.log(brund::LogEvent{level, std::move(message), {}, {}});
    }

    std::expected<void, std::string> connect() {
        if (connection) {
            if (std::string lost = connection->error_text(); !lost.empty())
                return std::unexpected("X connection failed: " + lost);
            return {};
        }
        auto opened = X11Connection::open(env);
        if (!opened) return std::unexpected(std::move(opened.error()));
        // The raw pointer stays valid when the X11Connection is moved into the member below,
        // because the move hands over the same xcb object.
        xcb_connection_t* c = opened->get();
        // A window of this connection's own: an event sent to it without an
        // event mask reaches this connection, which is how stop() wakes the thread.
        const xcb_window_t wake = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, wake, opened->root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(c);
        repeat_detectable = detectable_auto_repeat(c);
        if (!repeat_detectable)
            log(brund::LogLevel::Debug, "global shortcuts: no detectable auto-repeat on this X server");
        connection.emplace(std::move(*opened));
        wake_window = wake;
        // An earlier stop() leaves this true. Like `wake_window`, it has to be set before the
        // thread starts, because listen() reads both.
        stopping.store(false);
        auto started = env.start_thread("norv-x11-keys", [this, c] { listen(c); });
        if (!started) {
            // Without this the next call would find a connection and report success with no thread
            // to read its events.
            connection.reset();
            return std::unexpected("the shortcut thread did not start: " + started.error().message());
        }
        listener = std::move(*started);
        return {};
    }

    // Waits until the server has handled everything sent before.
    std::expected<void, std::string> round_trip() {
        xcb_connection_t* c = connection->get();
        xcb_generic_error_t* error = nullptr;
        // The focus itself is not used; the request changes nothing and has a reply. The server
        // handles one connection's requests in order, so the reply proves that earlier ungrabs are
        // done.
        auto* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &error);
        std::free(error);
        if (!reply) return std::unexpected("X connection failed: " + connection->error_text());
        std::free(reply);
        return {};
    }

    // Queues the four requests without waiting; callers follow it with round_trip() to make them
    // take effect.
    void ungrab(const Grab& grab) {
        for (const std::uint16_t m : lock_variants(grab.mask))
            xcb_ungrab_key(connection->get(), grab.keycode, connection->root(), m);
    }

    // Takes all lock variants or none. If Control gets 0x04 and 0x06 but 0x14 is refused, the
    // first two are released again, so the key is not left half taken.
    std::expected<void, std::string> grab(const std::string& accelerator, const Grab& wanted) {
        xcb_connection_t* c = connection->get();
        brund::PipeSignalBlock no_sigpipe;
        std::vector<std::uint16_t> taken;
        std::expected<void, std::string> outcome;
        for (const std::uint16_t m : lock_variants(wanted.mask)) {
            const auto cookie = xcb_grab_key_checked(c, 1, connection->root(), m, wanted.keycode,
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            xcb_generic_error_t* error = xcb_request_check(c, cookie);
            // Checked before `error`, because a dead connection can also yield no error and would
            // look like a granted grab. The server drops a client's grabs when its connection
            // ends, so nothing is released here.
            if (std::string lost = connection->error_text(); !lost.empty()) {
                std::free(error);
                return std::unexpected("X connection failed: " + lost);
            }
            if (error) {
                std::free(error);
                outcome =
                    std::unexpected(fmt::format("{} is already grabbed by another application", accelerator));
                break;
            }
            taken.push_back(m);
        }
        if (!outcome) {
            for (const std::uint16_t m : taken) xcb_ungrab_key(c, wanted.keycode, connection->root(), m);
            xcb_flush(c);
        }
        return outcome;
    }

    // Finds the entry and updates `down` under the lock, then runs the handler without it, so a
    // slow handler does not hold up the table. Handlers run on the listener thread, which stop()
    // joins while holding `requests`, so a handler must not register, unregister or stop.
    void deliver(const xcb_key_press_event_t& key, bool pressed) {
        std::shared_ptr<const ShortcutKeyHandler> handler;
        {
            std::lock_guard lock(table_mutex);
            for (auto& [text, grab] : grabs) {
                if (grab.keycode != key.detail) continue;
                if (pressed) {
                    // The low byte holds the modifiers; the higher bits carry mouse buttons and
                    // are dropped. With Num Lock and the left button held, Control arrives as
                    // 0x0114, becomes 0x04 and matches.
                    if ((key.state & 0xFF & ~lock_masks) != grab.mask) continue;
                    // A held key repeats its press: one press per hold.
                    if (grab.down) return;
                    grab.down = true;
                } else {
                    // The modifiers may already be up: the key decides.
                    if (!grab.down) continue;
                    grab.down = false;
                }
                handler = grab.handler;
                break;
            }
        }
        if (!handler || !*handler) return;
        try {
            (*handler)(pressed ? ShortcutKeyEvent::Pressed : ShortcutKeyEvent::Released);
        } catch (const std::exception& e) {
            log(brund::LogLevel::Error, fmt::format("global shortcut handler failed: {}", e.what()));
        } catch (...) {
            log(brund::LogLevel::Error, "global shortcut handler failed");
        }
    }

    // The server answers with a bitmap of one bit per keycode: keycode 38 is bit 6 of byte 4. No
    // reply counts as up, so the release is still delivered.
    static bool key_is_down(xcb_connection_t* c, std::uint8_t keycode) {
        auto* reply = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
        if (!reply) return false;
        const bool down = (reply->keys[keycode / 8] >> (keycode % 8)) & 1;
        std::free(reply);
        return down;
    }

    // Runs on the listener thread with the raw pointer and does not touch `connection`, which is
    // guarded by `requests`. Events of other types are dropped, among them errors of unchecked
    // requests, which arrive with type 0.
    void listen(xcb_connection_t* c) {
        for (;;) {
            EventPtr event(xcb_wait_for_event(c));
            if (!event) {
                if (!stopping.load())
                    log(brund::LogLevel::Warn, "global shortcuts: the connection to the X server was lost");
                return;
            }
            const std::uint8_t type = event_type(*event);
            if (type == XCB_CLIENT_MESSAGE) {
                const auto& message = *reinterpret_cast<const xcb_client_message_event_t*>(event.get());
                if (message.window == wake_window && stopping.load()) return;
            } else if (type == XCB_KEY_PRESS) {
                deliver(*reinterpret_cast<const xcb_key_press_event_t*>(event.get()), true);
            } else if (type == XCB_KEY_RELEASE) {
                const auto& release = *reinterpret_cast<const xcb_key_release_event_t*>(event.get());
                // Without detectable repeat a held key sends a release and a
                // new press at once: a key that is down again when the server
                // answers was never let go.
                if (!repeat_detectable && key_is_down(c, release.detail)) continue;
                deliver(release, false);
            }
        }
    }

    // Under `requests`.
    void shut_down() {
        if (!connection) return;
        {
            // Once the table is empty, key events still on their way find no entry and pick up no
            // handler.
            std::lock_guard lock(table_mutex);
            if (connection->error_text().empty())
                for (const auto& [text, grab] : grabs) ungrab(grab);
            grabs.clear();
        }
        if (connection->error_text().empty()) (void)round_trip();
        // Must be set before the wake message is sent: listen() checks it on arrival and would
        // otherwise drop the message and keep waiting, leaving join() stuck.
        stopping.store(true);
        if (listener.joinable()) {
            xcb_client_message_event_t wake{};
            wake.response_type = XCB_CLIENT_MESSAGE;
            wake.format = 32;
            wake.window = wake_window;
            wake.type = XCB_ATOM_NONE;
            xcb_send_event(connection->get(), 0, wake_window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&wake));
            xcb_flush(connection->get());
            // Also returns after a lost connection, because xcb_wait_for_event then yields null.
            // The connection is closed only afterwards, since the thread uses its pointer until it
            // ends.
            listener.join();
        }
        connection.reset();
    }
};

X11GlobalShortcuts::X11GlobalShortcuts(brund::Env env) : impl_(std::make_unique<Impl>(std::move(env))) {}

X11GlobalShortcuts::~X11GlobalShortcuts() {
    stop();
}

bool X11GlobalShortcuts::can_parse(std::string_view accelerator) const {
    return key_name_to_keysym(key_part(accelerator)).has_value();
}

// The entry goes into the table last, so a failure at an earlier step leaves none behind.
// `requests` is held throughout, so no other call can add the same text between the duplicate
// check and the insert.
std::expected<void, std::string> X11GlobalShortcuts::register_accelerator(const std::string& accelerator,
                                                                          ShortcutKeyHandler handler) {
    const auto keysym = key_name_to_keysym(key_part(accelerator));
    if (!keysym) return std::unexpected(fmt::format("{} is not a key this desktop knows", accelerator));
    std::lock_guard requests(impl_->requests);
    {
        std::lock_guard lock(impl_->table_mutex);
        if (impl_->grabs.contains(accelerator))
            return std::unexpected(fmt::format("{} is already registered", accelerator));
    }
    if (auto connected = impl_->connect(); !connected) return connected;
    const std::array<std::uint32_t, 1> wanted = {*keysym};
    auto keycodes = x11_keycodes_for(*impl_->connection, wanted);
    if (!keycodes) return std::unexpected(keycodes.error().message);
    if (!(*keycodes)[0].found) return std::unexpected(fmt::format("{} is not on this keyboard", accelerator));

    Grab grab;
    grab.keycode = (*keycodes)[0].keycode;
    grab.mask = shortcut_modifier_mask(accelerator);
    grab.handler = std::make_shared<const ShortcutKeyHandler>(std::move(handler));
    if (auto grabbed = impl_->grab(accelerator, grab); !grabbed) return grabbed;
    std::lock_guard lock(impl_->table_mutex);
    impl_->grabs.emplace(accelerator, std::move(grab));
    return {};
}

// Removes the entry first, so the handler gets no further events even when a lost connection makes
// this return an error. A handler call already begun may still be running on return.
std::expected<void, std::string> X11GlobalShortcuts::unregister_accelerator(const std::string& accelerator) {
    std::lock_guard requests(impl_->requests);
    std::optional<Grab> removed;
    {
        std::lock_guard lock(impl_->table_mutex);
        auto found = impl_->grabs.find(accelerator);
        if (found == impl_->grabs.end())
            return std::unexpected(fmt::format("{} is not registered", accelerator));
        removed = std::move(found->second);
        impl_->grabs.erase(found);
    }
    if (!impl_->connection) return {};
    if (std::string lost = impl_->connection->error_text(); !lost.empty())
        return std::unexpected("X connection failed: " + lost);
    impl_->ungrab(*removed);
    return impl_->round_trip();
}

void X11GlobalShortcuts::stop() {
    std::lock_guard requests(impl_->requests);
    impl_->shut_down();
}

KeyComboCheck key_combo_check_of(const ShortcutGrabProbe& probe) {
    if (std::holds_alternative<GrabFree>(probe)) return KeyComboFree{};
    if (std::holds_alternative<GrabTaken>(probe)) return KeyComboGrabbed{};
    if (const auto* failed = std::get_if<GrabFailed>(&probe)) return KeyComboError{failed->message};
    return KeyComboUndecided{};
}

GlobalShortcutBackend x11_shortcut_backend(const brund::Env& env,
                                           std::shared_ptr<X11GlobalShortcuts> facility) {
    GlobalShortcutBackend backend;
    backend.facility = std::move(facility);
    // Captures a copy of `env`, so the check does not depend on the caller's object staying alive.
    backend.check_key_combo = [env](std::string_view accelerator) {
        return key_combo_check_of(x11_probe_shortcut_grab(env, accelerator));
    };
    return backend;
}

}  // namespace norv::shell
