// Installs the time-tracking hooks for one project folder: the hook script in
// the user's home folder, one Claude Code hook per session event in the
// folder's .claude/settings.local.json (other settings kept), and the .wesk
// marker that names the project.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brund-json/json.h"
#include "brund-support/env.h"
#include "brund-support/io_error.h"

namespace brund::mcp {

struct TrackingSetupError {
    enum class Kind { EmptyProject, NoHome, SettingsNotObject, Io };
    Kind kind = Kind::Io;
    std::filesystem::path settings;  // for SettingsNotObject
    IoError io;                      // for Io

    // "project name must not be empty", "home directory unavailable",
    // "{settings} is not a valid JSON object; fix or remove it, then run
    // setup_tracking again", "I/O error: {system's text}".
    std::string message() const;
};

struct HookInstallRequest {
    std::string project;
    std::optional<std::string> client;
    std::filesystem::path folder;  // canonical
    std::filesystem::path container;
    bool container_is_default = true;
};

// The user's home folder: HOME when set and not empty, else the password
// database's entry for this user.
std::optional<std::filesystem::path> home_folder(const Env& env);

// home / ".wesk" / "wesk-agent-hook.sh"
std::filesystem::path hook_script_path(const std::filesystem::path& home);

// The success text of the tool, or what stopped it. Nothing is written when
// the project is empty, there is no home folder or the settings file cannot
// be read as an object.
std::expected<std::string, TrackingSetupError> hook_install(const Env& env,
                                                            const HookInstallRequest& request);

// The text itself when it is non-empty and all safe characters, else quoted.
std::string shell_word(std::string_view text);
// The command a hook runs, with the container named when it is not the
// default one.
std::string hook_command_line(const std::filesystem::path& script, std::string_view tool,
                              std::string_view kind, const std::optional<std::filesystem::path>& container);
// False exactly for hook entries that run the hook script, whatever its
// path.
bool hook_entry_is_foreign(const json::Value& entry);

}  // namespace brund::mcp
