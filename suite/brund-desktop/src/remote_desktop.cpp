/*
 * Types text into the desktop through the RemoteDesktop portal. A session is built by probing the
 * portal and then sending CreateSession, SelectDevices and Start, each of which answers later
 * through a Response signal. One process-wide slot keeps the open session, and its mutex is held
 * for a whole open, close or typing operation. Typing opens a session on demand, sends a press and
 * a release for each typable character and, after a failure, tries once more on a new session. A
 * restore token is read before SelectDevices and saved again after Start.
 */
#include "brund-desktop/remote_desktop.h"

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "brund-desktop/portal_registry.h"
#include "brund-desktop/portal_values.h"
#include "brund-support/async_mutex.h"
#include "glib_support.h"

namespace brund::desktop {

namespace {

constexpr const char* remote_desktop_interface = "org.freedesktop.portal.RemoteDesktop";

// The mutex stays locked across awaits, so operations on the shared session run one after another
// and key events from two texts cannot interleave.
struct Slot {
    AsyncMutex mutex;
    std::optional<RemoteDesktopSession> session;  // guarded by mutex
};

Slot& remote_desktop_slot() {
    static Slot slot;
    return slot;
}

RemoteDesktopError portal_error(std::string_view text) {
    return {0, fmt::format("RemoteDesktop portal: {}", text)};
}

// Reads one property of the portal interface and insists on an unsigned 32-bit number. A failed
// call of whatever cause is reported as a missing portal.
Task<std::expected<std::uint32_t, RemoteDesktopError>> probe_remote_desktop(PortalBus& bus,
                                                                            std::string name) {
    auto reply = co_await bus.call(std::string(portal_destination), std::string(portal_object),
                                   "org.freedesktop.DBus.Properties", "Get",
                                   VariantRef(g_variant_new("(ss)", remote_desktop_interface, name.c_str())));
    if (!reply) co_return std::unexpected(RemoteDesktopError{0, "no RemoteDesktop portal on this session"});
    if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(v)"))) {
        co_return std::unexpected(portal_error(fmt::format("{}: the reply is not a variant", name)));
    }
    GVariant* boxed = g_variant_get_child_value(reply->get(), 0);
    // g_variant_get_variant returns a reference of its own, so the box can be released while the
    // value stays usable.
    auto value = VariantRef::adopt(g_variant_get_variant(boxed));
    g_variant_unref(boxed);
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) {
        co_return std::unexpected(portal_error(fmt::format("{} is not an unsigned 32-bit value", name)));
    }
    co_return g_variant_get_uint32(value.get());
}

MatchRule response_rule(std::string path) {
    return MatchRule{std::string(portal_destination),
                     "org.freedesktop.portal.Request",
                     "Response",
                     std::move(path),
                     std::nullopt,
                     8};
}

// Returns once the subscription is in place, not once the response has come; the caller reads the
// signal with next().
Task<std::expected<std::unique_ptr<SignalStream>, RemoteDesktopError>> await_remote_desktop_response(
    PortalBus& bus, std::string path) {
    auto stream = co_await bus.subscribe(response_rule(std::move(path)));
    if (!stream) co_return std::unexpected(portal_error(stream.error().text()));
    // A portal that goes away answers nothing: the wait ends rather than hangs.
    co_await (*stream)->end_when_owner_leaves(std::string(portal_destination));
    co_return std::move(*stream);
}

// Runs one portal request from call to response and returns the results dictionary. The token must
// equal the handle_token inside the body, because the path subscribed to is predicted from it.
Task<std::expected<VariantRef, RemoteDesktopError>> remote_desktop_request(PortalBus& bus, std::string method,
                                                                           VariantRef body,
                                                                           std::string token) {
    auto unique = bus.unique_name();
    if (!unique) co_return std::unexpected(portal_error("connection has no unique name"));
    const std::string predicted = portal_request_path(*unique, token);
    // Subscribing comes before the call: a portal may answer at once, and a response sent before
    // the match rule exists would be lost.
    auto stream = co_await await_remote_desktop_response(bus, predicted);
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    auto reply = co_await bus.call(std::string(portal_destination), std::string(portal_object),
                                   remote_desktop_interface, method, std::move(body));
    if (!reply) co_return std::unexpected(portal_error(reply.error().text()));
    if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(o)"))) {
        co_return std::unexpected(
            portal_error(fmt::format("{} handle: the reply is not an object path", method)));
    }
    // Borrowed from the reply, which stays alive in this frame.
    const gchar* handle = nullptr;
    g_variant_get(reply->get(), "(&o)", &handle);
    // The portal has the last word on the path. If it differs from the prediction, the wait moves
    // to the path in the reply and the first stream is dropped.
    if (predicted != handle) {
        auto moved = co_await await_remote_desktop_response(bus, handle);
        if (!moved) co_return std::unexpected(std::move(moved.error()));
        stream = std::move(moved);
    }
    auto response = co_await (*stream)->next();
    // An empty result means that the stream ended, for instance because the portal left the bus.
    if (!response) co_return std::unexpected(portal_error(fmt::format("{}: no response", method)));
    if (!g_variant_is_of_type(response->body.get(), G_VARIANT_TYPE("(ua{sv})"))) {
        co_return std::unexpected(portal_error(fmt::format("{} response: not (ua{{sv}})", method)));
    }
    guint32 code = 0;
    GVariant* results = nullptr;
    // The @ format hands over a new reference to the dictionary, which is why it is adopted.
    g_variant_get(response->body.get(), "(u@a{sv})", &code, &results);
    auto owned = VariantRef::adopt(results);
    // Code 0 is success and 1 is the user declining, which gets its own wording; the remaining
    // codes are reported by number.
    if (code == 0) co_return owned;
    if (code == 1) co_return std::unexpected(RemoteDesktopError{0, std::string(typing_declined_message())});
    co_return std::unexpected(portal_error(fmt::format("{} failed (response {})", method, code)));
}

// A missing key gives an empty reference, which portal_value_text and the callers' null tests
// accept.
VariantRef lookup(const VariantRef& results, const char* key) {
    return VariantRef::adopt(g_variant_lookup_value(results.get(), key, nullptr));
}

// A missing file, a read error or invalid UTF-8 means starting without a token. The UTF-8 check is
// needed because the text later goes into a D-Bus string. Blanks are kept here and trimmed by
// select_devices_options.
std::optional<std::string> read_token(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    std::string token = text.str();
    if (!g_utf8_validate(token.data(), static_cast<gssize>(token.size()), nullptr)) return std::nullopt;
    return token;
}

// Replaces the previous token. A failure is only logged, since the session already works and just
// the next start loses its token.
void save_token(const RemoteDesktopConfig& config, const std::string& token) {
    std::error_code ignored;
    if (config.token_path.has_parent_path())
        std::filesystem::create_directories(config.token_path.parent_path(), ignored);
    std::ofstream out(config.token_path, std::ios::binary | std::ios::trunc);
    if (out) out << token;
    // Flushing brings a buffered write error to light before the stream is tested.
    if (out) out.flush();
    if (!out) {
        const std::string reason = std::error_code(errno, std::generic_category()).message();
        detail::log(config.env, LogLevel::Warn,
                    fmt::format("RemoteDesktop restore token not saved: {}", reason));
    }
}

// The reply is ignored, as callers have nothing left to do with the session either way.
Task<void> close_session_on(PortalBus& bus, std::string handle) {
    (void)co_await bus.call(std::string(portal_destination), std::move(handle),
                            "org.freedesktop.portal.Session", "Close", VariantRef());
}

}  // namespace

// Builds a complete session on a connection of its own and returns it without touching the slot.
// The callers here hold the slot's mutex, and the config must outlive the task. Once CreateSession
// has succeeded, a failing later step closes the session before its error is returned.
Task<std::expected<RemoteDesktopSession, RemoteDesktopError>> remote_desktop_session(
    const RemoteDesktopConfig& config) {
    auto connected = co_await PortalBus::connect_session();
    if (!connected) co_return std::unexpected(portal_error(connected.error().text()));
    // Shared, because the returned session keeps the connection alive after this coroutine ends.
    std::shared_ptr<PortalBus> bus = std::move(*connected);
    (void)co_await register_app_id(*bus, config.app_id, config.env);

    auto version = co_await probe_remote_desktop(*bus, "version");
    if (!version) co_return std::unexpected(std::move(version.error()));
    auto devices = co_await probe_remote_desktop(*bus, "AvailableDeviceTypes");
    // A failed probe is not held against the portal; only a real answer without the keyboard bit
    // ends here. A mask of 2 is refused and 3 is accepted.
    if (devices && (*devices & 1u) == 0) {
        co_return std::unexpected(RemoteDesktopError{0, "the RemoteDesktop portal offers no keyboard"});
    }

    // This token goes both into the options and to remote_desktop_request, so that the predicted
    // path matches the request.
    const std::string request_token = remote_desktop_handle_token("req");
    const std::string session_token = remote_desktop_handle_token("session");
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(request_token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    auto created = co_await remote_desktop_request(
        *bus, "CreateSession", VariantRef(g_variant_new("(@a{sv})", g_variant_builder_end(&options))),
        request_token);
    if (!created) co_return std::unexpected(std::move(created.error()));
    auto handle_text = portal_value_text(lookup(*created, "session_handle").get());
    // The handle is used below as an object path argument, which GLib accepts only if it is well
    // formed.
    if (!handle_text || !g_variant_is_object_path(handle_text->c_str())) {
        co_return std::unexpected(portal_error("CreateSession returned no session"));
    }
    RemoteDesktopSession session{bus, *handle_text};

    const auto restore = read_token(config.token_path);
    // Each request takes a new token, and with it a response path of its own.
    const std::string select_token = remote_desktop_handle_token("req");
    auto selected = co_await remote_desktop_request(
        *bus, "SelectDevices",
        VariantRef(g_variant_new("(o@a{sv})", session.session_handle.c_str(),
                                 select_devices_options(select_token, *version, restore))),
        select_token);
    if (!selected) {
        co_await close_session_on(*bus, session.session_handle);
        co_return std::unexpected(std::move(selected.error()));
    }

    const std::string start_token = remote_desktop_handle_token("req");
    GVariantBuilder start_options;
    g_variant_builder_init(&start_options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&start_options, "{sv}", "handle_token", g_variant_new_string(start_token.c_str()));
    auto started =
        co_await remote_desktop_request(*bus, "Start",
                                        VariantRef(g_variant_new("(os@a{sv})", session.session_handle.c_str(),
                                                                 "", g_variant_builder_end(&start_options))),
                                        start_token);
    if (!started) {
        co_await close_session_on(*bus, session.session_handle);
        co_return std::unexpected(std::move(started.error()));
    }
    auto granted = lookup(*started, "devices");
    // The dialog may grant less than was asked. A mask without the keyboard bit closes the
    // session, while a missing or differently typed entry is let through.
    if (granted && g_variant_is_of_type(granted.get(), G_VARIANT_TYPE_UINT32) &&
        (g_variant_get_uint32(granted.get()) & 1u) == 0) {
        co_await close_session_on(*bus, session.session_handle);
        co_return std::unexpected(RemoteDesktopError{0, "keyboard access was not granted"});
    }
    // Saved only after Start has succeeded and the keyboard check has passed, so a refused attempt
    // leaves the stored token as it was.
    if (auto token = portal_value_text(lookup(*started, "restore_token").get())) save_token(config, *token);
    detail::log(config.env, LogLevel::Info,
                fmt::format("RemoteDesktop portal session started (version {})", *version));
    co_return session;
}

// Does nothing if a session is already open. A second caller waits on the mutex and then finds the
// session the first one made, so the user is not asked twice.
Task<std::expected<void, RemoteDesktopError>> open_remote_desktop_session(const RemoteDesktopConfig& config) {
    auto& slot = remote_desktop_slot();
    auto guard = co_await slot.mutex.lock();
    if (slot.session) co_return std::expected<void, RemoteDesktopError>{};
    auto session = co_await remote_desktop_session(config);
    if (!session) co_return std::unexpected(std::move(session.error()));
    slot.session = std::move(*session);
    co_return std::expected<void, RemoteDesktopError>{};
}

Task<void> close_remote_desktop_session() {
    auto& slot = remote_desktop_slot();
    auto guard = co_await slot.mutex.lock();
    // The slot is emptied before the Close call, so whatever that call returns, the next use opens
    // a new session. The guard makes such a use wait until Close has finished.
    auto session = std::exchange(slot.session, std::nullopt);
    if (!session) co_return;
    co_await close_session_on(*session->connection, session->session_handle);
}

// Maps a character to an X11 keysym, with 0 for one that has no key. Latin-1 characters map to
// themselves, so U+00E9 gives 0xe9; others get the Unicode offset, so U+20AC gives 0x010020ac. Tab
// and newline become the Tab and Return keys, and the remaining control characters give 0.
std::uint32_t keysym_of(char32_t c) {
    if (c == U'\t') return 0xff09;
    if (c == U'\n') return 0xff0d;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return 0;
    if (c <= 0xff) return static_cast<std::uint32_t>(c);
    return 0x01000000u + static_cast<std::uint32_t>(c);
}

// Stops at the first failed call and returns its error; characters already sent stay typed. The
// text is only a view, so the caller's string must live until the task is done.
Task<std::expected<void, DBusError>> notify_keysyms(const RemoteDesktopSession& session,
                                                    std::string_view text) {
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        const gunichar c = g_utf8_get_char_validated(at, end - at);
        // GLib returns -1 for an invalid sequence and -2 for one cut short. Skipping a single byte
        // lets decoding resume at the next valid character.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            ++at;  // not UTF-8: nothing to type for this byte
            continue;
        }
        at = g_utf8_next_char(at);
        const std::uint32_t keysym = keysym_of(static_cast<char32_t>(c));
        if (keysym == 0) continue;
        // 1 presses the key and 0 releases it. Awaiting each reply before the next call keeps the
        // events in text order.
        for (guint32 state : {1u, 0u}) {
            auto reply = co_await session.connection->call(
                std::string(portal_destination), std::string(portal_object), remote_desktop_interface,
                "NotifyKeyboardKeysym",
                VariantRef(g_variant_new("(o@a{sv}iu)", session.session_handle.c_str(),
                                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                         static_cast<gint32>(keysym), state)));
            if (!reply) co_return std::unexpected(std::move(reply.error()));
        }
    }
    co_return std::expected<void, DBusError>{};
}

// Opens a session if the slot is empty and allows exactly one retry after a failed attempt.
// Failures to open a session carry the number 0; a second typing failure carries 2.
Task<std::expected<void, RemoteDesktopError>> portal_type_text(const RemoteDesktopConfig& config,
                                                               std::string text) {
    auto& slot = remote_desktop_slot();
    auto guard = co_await slot.mutex.lock();
    if (!slot.session) {
        auto opened = co_await remote_desktop_session(config);
        if (!opened) co_return std::unexpected(std::move(opened.error()));
        slot.session = std::move(*opened);
    }
    auto typed = co_await notify_keysyms(*slot.session, text);
    if (typed) co_return std::expected<void, RemoteDesktopError>{};
    detail::log(
        config.env, LogLevel::Warn,
        fmt::format("RemoteDesktop: typing failed ({}) — reopening the session", typed.error().text()));
    // The failed session is only let go: its connection goes with it.
    slot.session.reset();
    // If this fails the slot stays empty, so the next call starts with a new session.
    auto reopened = co_await remote_desktop_session(config);
    if (!reopened) co_return std::unexpected(std::move(reopened.error()));
    slot.session = std::move(*reopened);
    // The new session stays in the slot even if this attempt fails too.
    auto again = co_await notify_keysyms(*slot.session, text);
    if (again) co_return std::expected<void, RemoteDesktopError>{};
    co_return std::unexpected(RemoteDesktopError{2, fmt::format("RemoteDesktop: {}", again.error().text())});
}

}  // namespace brund::desktop
