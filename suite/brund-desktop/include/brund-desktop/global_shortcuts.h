// The client of the desktop's GlobalShortcuts portal: connection, version,
// session, binding and the desktop's own shortcut settings. It handles no
// signals; its owner listens to Activated and the rest itself.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brund-desktop/portal_bus.h"
#include "brund-desktop/portal_values.h"

namespace brund::desktop {

struct GlobalShortcutsError {
    enum class Kind {
        Unavailable,
        Cancelled,
        RequestFailed,
        NoSession,
        NotAllowed,
        DBus,
        UnexpectedReply,
        UnsupportedVersion
    };
    Kind kind = Kind::Unavailable;
    std::uint32_t number = 0;  // the response code of RequestFailed, the version of UnsupportedVersion
    std::string text;          // NotAllowed's message, DBus's error text, UnexpectedReply's text
    friend bool operator==(const GlobalShortcutsError&, const GlobalShortcutsError&) = default;
    std::string message() const;
};

struct PortalShortcut {
    std::string id;
    std::string description;
    std::optional<std::string> preferred_trigger;
};

struct AppIdRegistration {
    std::string app_id;
    RegistryOutcome outcome;
};

struct GlobalShortcutsClient {
    std::shared_ptr<PortalBus> bus;
    std::optional<std::string> session;
    std::string token_prefix = "brund";
    std::optional<AppIdRegistration> registration;
};

template <typename T>
using ShortcutsResult = std::expected<T, GlobalShortcutsError>;

void set_token_prefix(GlobalShortcutsClient& client, std::string_view prefix);
GlobalShortcutsError map_portal_not_allowed(const GlobalShortcutsClient& client, DBusError error);

Task<ShortcutsResult<GlobalShortcutsClient>> connect_global_shortcuts();
// Registers `app_id` on the client's connection and records the outcome.
Task<void> register_shortcuts_app_id(GlobalShortcutsClient& client, std::string app_id, brund::Env env);
Task<ShortcutsResult<std::uint32_t>> read_global_shortcuts_version(const GlobalShortcutsClient& client);
Task<ShortcutsResult<std::string>> create_shortcuts_session(GlobalShortcutsClient& client);
Task<ShortcutsResult<std::vector<BoundShortcut>>> bind_global_shortcuts(const GlobalShortcutsClient& client,
                                                                        std::vector<PortalShortcut> shortcuts,
                                                                        std::string parent_window);
Task<ShortcutsResult<void>> configure_shortcuts(const GlobalShortcutsClient& client,
                                                std::string parent_window,
                                                std::optional<std::string> activation_token);
Task<void> close_shortcuts_session(GlobalShortcutsClient& client);
Task<ShortcutsResult<std::unique_ptr<SignalStream>>> await_portal_response(
    const GlobalShortcutsClient& client, std::string path);

}  // namespace brund::desktop
