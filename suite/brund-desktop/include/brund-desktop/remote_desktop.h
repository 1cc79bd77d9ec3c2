// Typing into the focused application through the RemoteDesktop portal: one
// keyboard session per process, opened on demand (the user allows it once in
// a system dialog; a restore token spares the dialog next time), and the text
// sent as keysyms.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "brund-desktop/portal_bus.h"
#include "brund-support/env.h"

namespace brund::desktop {

struct RemoteDesktopConfig {
    std::string app_id;
    std::filesystem::path token_path;
    brund::Env env = brund::Env::for_test();  // where the log lines go
};

struct RemoteDesktopSession {
    std::shared_ptr<PortalBus> connection;
    std::string session_handle;
};

// kind 0: no session could be had; kind 2: typing failed twice.
struct RemoteDesktopError {
    std::uint64_t kind = 0;
    std::string message;
    friend bool operator==(const RemoteDesktopError&, const RemoteDesktopError&) = default;
};

// Fills the process's session slot unless it holds one already.
Task<std::expected<void, RemoteDesktopError>> open_remote_desktop_session(const RemoteDesktopConfig& config);
// Closes and drops the slot's session, if any.
Task<void> close_remote_desktop_session();
// Types `text`, opening the session first when there is none; after a
// failure reopens once and types the whole text again.
Task<std::expected<void, RemoteDesktopError>> portal_type_text(const RemoteDesktopConfig& config,
                                                               std::string text);

// A new session; the caller holds the slot.
Task<std::expected<RemoteDesktopSession, RemoteDesktopError>> remote_desktop_session(
    const RemoteDesktopConfig& config);
// The keysym of one character, 0 for a character that is not typed.
std::uint32_t keysym_of(char32_t c);
Task<std::expected<void, DBusError>> notify_keysyms(const RemoteDesktopSession& session,
                                                    std::string_view text);

}  // namespace brund::desktop
