// The small pieces every portal client shares: request tokens and paths,
// the application id rules and registry answers, and reading the values of
// a portal's answers. None of them touches a connection.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/env.h"

namespace brund::desktop {

// ---- reading answers ----

// A string or an object path, looking through nested variants.
std::optional<std::string> variant_text(GVariant* value);
// A string or an object path; a nested variant is not opened.
std::optional<std::string> portal_value_text(GVariant* value);

struct BoundShortcut {
    std::string id;
    std::optional<std::string> description;
    std::optional<std::string> trigger_description;  // never present and empty
    friend bool operator==(const BoundShortcut&, const BoundShortcut&) = default;
};

// One element of a BindShortcuts answer's "shortcuts", (sa{sv}).
std::optional<BoundShortcut> decode_bound_shortcut(GVariant* value);

// Options of ConfigureShortcuts (a{sv}, floating).
GVariant* configure_shortcuts_options(const std::optional<std::string>& activation_token);

// ---- tokens and request paths ----

// Handle tokens of the RemoteDesktop session: "norv_<kind><pid>_<n>".
std::string remote_desktop_handle_token(std::string_view kind);

// Options of RemoteDesktop.SelectDevices (a{sv}, floating): the keyboard only,
// kept until revoked from version 2 on.
GVariant* select_devices_options(const std::string& handle_token, std::uint32_t version,
                                 const std::optional<std::string>& restore_token);

std::string_view typing_declined_message();

// A text fit for an object path element: every character that is not an
// ASCII letter or digit becomes one "_"; an empty text gives "brund".
std::string clean_token_prefix(std::string_view prefix);
// "<prefix>_req<pid>_<n>" and "<prefix>_session<pid>_<n>", one counter for both.
std::string portal_request_token(std::string_view prefix);
std::string portal_session_token(std::string_view prefix);

// The object path the portal gives a request of `token` made by the
// connection whose unique name is `unique_name`.
std::string portal_request_path(std::string_view unique_name, std::string_view token);

// ---- the host portal registry ----

bool is_valid_app_id(std::string_view id);

struct RegistryOutcome {
    enum class Kind { Registered, AlreadyRegistered, Rejected, Unsupported };
    Kind kind = Kind::Registered;
    std::string text;  // why, for Rejected
    friend bool operator==(const RegistryOutcome&, const RegistryOutcome&) = default;
    // Registered, AlreadyRegistered, Unsupported, or Rejected("…") with the
    // text quoted and escaped.
    std::string debug() const;
};

// A registry error by its D-Bus name and message ("" when it had none).
RegistryOutcome classify_registry_error(std::string_view name, std::string_view message);

std::vector<std::filesystem::path> application_dirs(const brund::Env& env);
std::optional<std::filesystem::path> find_desktop_file_in(std::string_view app_id,
                                                          const std::vector<std::filesystem::path>& dirs);

}  // namespace brund::desktop
