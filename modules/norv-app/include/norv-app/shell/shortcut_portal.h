// What the program reaches of the GlobalShortcuts portal session that the
// shortcut service keeps open on a Wayland desktop: one process-wide slot
// behind an asynchronous lock, holding the session's own bus connection,
// its handle and whether it is still usable. The shortcut service fills,
// re-binds and empties it under the lock; the command that opens the
// desktop's shortcut dialog only reads it under the lock.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "brund-support/async_mutex.h"

namespace norv {

struct GlobalShortcutsError {
    enum class Kind {
        NotAvailable,        // the interface's version could not be read
        UnsupportedVersion,  // the call needs a later version than `version`
        NotAllowed,          // the portal's NotAllowed error; `text` with its hint
        DBus,                // any other D-Bus error; its own text
    };
    Kind kind = Kind::NotAvailable;
    std::string text;
    std::uint32_t version = 0;

    std::string message() const;
};

// The calls made over the open session's own connection (on the session
// bus, to org.freedesktop.portal.Desktop at /org/freedesktop/portal/desktop).
class PortalConnection {
public:
    virtual ~PortalConnection() = default;
    // The "version" property of org.freedesktop.portal.GlobalShortcuts;
    // NotAvailable when it cannot be read as an unsigned 32-bit number.
    virtual std::expected<std::uint32_t, GlobalShortcutsError> global_shortcuts_version() = 0;
    // ConfigureShortcuts(session handle, parent window, options) with the
    // one option "activation_token" when there is a token. An error reply
    // comes back as the error map_portal_not_allowed makes of it.
    virtual std::expected<void, GlobalShortcutsError> configure_shortcuts(
        const std::string& session_handle, const std::string& parent_window,
        const std::optional<std::string>& activation_token) = 0;
};

struct OpenPortalSession {
    std::shared_ptr<PortalConnection> connection;
    std::optional<std::string> handle;  // a D-Bus object path
    bool usable = true;                 // false once the portal closed it
};

struct PortalSessionSlot {
    brund::AsyncMutex lock;
    // Read and written only while `lock` is held.
    std::optional<OpenPortalSession> session;
};

}  // namespace norv
