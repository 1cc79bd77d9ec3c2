/*
 * Turns failures of MCP setup, shortcut binding and JSON parsing into text, and passes a single
 * string detail on to localize; the functions keep no state and do not depend on each other.
 */
#include "norv-app/shell/command_errors.h"

#include <fmt/format.h>

#include "norv-app/state/localize.h"

namespace norv {

std::string McpSetupError::message() const {
    switch (kind) {
        case McpSetupErrorKind::ConfigMalformed:
            return "Its config file is malformed — norv left it untouched.";
        case McpSetupErrorKind::ServerMissing:
            return "The MCP server isn't bundled in this build.";
        case McpSetupErrorKind::InvalidRuntimeVersion:
            return "invalid runtime version";
        case McpSetupErrorKind::RuntimeDirNotLockable:
            return "could not lock the MCP runtime directory";
        case McpSetupErrorKind::SuiteContainerUnavailable:
            return "brund container unavailable";
        case McpSetupErrorKind::HomeDirUnavailable:
            return "home directory unavailable";
        case McpSetupErrorKind::AddFailed:
            // The only kind that reads io_error; the other texts are fixed.
            return fmt::format("Couldn't add the server: {}", io_error);
    }
    // Reached only if kind matches no case. Without a default label, compilers can warn when a new
    // kind is left out of the switch.
    return "invalid runtime version";
}

std::string shortcut_config_error_text(const ShortcutConfigError& error) {
    // The portal's own text wins. It has to be tested first, because std::get below throws when
    // the variant holds another alternative.
    if (const auto* portal = std::get_if<ShortcutPortalError>(&error)) return portal->text;
    switch (std::get<ShortcutBindingState>(error)) {
        case ShortcutBindingState::Confirming:
            return "the system is still confirming the shortcuts";
        case ShortcutBindingState::NotBound:
            return "no shortcuts are bound through the system portal";
    }
    return "no shortcuts are bound through the system portal";
}

std::string json_error_text(const brund::json::ParseError& error) {
    // Line numbers start at 1: 0 means the reader gave no position.
    if (error.line == 0) return error.reason;
    // With a position known, the error's own message() is used instead of the bare reason.
    return error.message();
}

std::string localize_with_string(std::string_view text, std::string detail) {
    return localize(text, {detail});
}

}  // namespace norv
