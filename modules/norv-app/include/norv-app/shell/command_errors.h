// The one text a failed command answers with. Most errors answer with their
// own display text unchanged; the commands that wrap a detail in a sentence
// of their own localize that sentence and fill its "%@" with the detail.
// This file holds the errors that belong to the shell itself (adding the MCP
// server to an assistant's configuration, binding the system shortcuts) and
// the few shared wrappers.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "brund-json/parse_error.h"

namespace norv {

// Adding or removing the MCP server entry in an AI client's configuration.
enum class McpSetupErrorKind {
    ConfigMalformed,  // the file was left as it was
    ServerMissing,
    InvalidRuntimeVersion,
    RuntimeDirNotLockable,
    SuiteContainerUnavailable,
    HomeDirUnavailable,
    AddFailed,  // carries the I/O error's text
};

struct McpSetupError {
    McpSetupErrorKind kind = McpSetupErrorKind::ConfigMalformed;
    std::string io_error;  // AddFailed only

    std::string message() const;
};

// The portal answered with an error of its own; its text is the reply.
struct ShortcutPortalError {
    std::string text;
};
enum class ShortcutBindingState {
    Confirming,  // the desktop has not confirmed the binding yet
    NotBound,    // no shortcut is bound through the portal
};
using ShortcutConfigError = std::variant<ShortcutPortalError, ShortcutBindingState>;
std::string shortcut_config_error_text(const ShortcutConfigError& error);

// The reader's reason, with " at line L column C" only when the reader
// knew where it stopped.
std::string json_error_text(const brund::json::ParseError& error);

// `text` localized, its "%@" filled with `detail`.
std::string localize_with_string(std::string_view text, std::string detail);

// The detail of a PDF export whose font did not read; it stays English.
inline constexpr std::string_view pdf_font_unreadable = "the PDF font could not be read";
inline constexpr std::string_view package_import_failed = "Could not import Norv meeting: %@";

}  // namespace norv
