// Finding the AI command-line programs (claude, codex) that a desktop start
// with a short PATH would miss, the PATH handed to them, Windows-style script
// shims run through node, and the private working folder of Claude Code runs.
//
// A program is only used when nobody but its owner (this user or root) can
// change it: the file and the folder it is found in must not be writable by
// group or others, nor owned by another user.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-ai/protocol.h"
#include "brund-support/env.h"

namespace brund::ai {

struct CliCommand {
    std::filesystem::path program;
    std::vector<std::string> leading_arguments;  // none, or the script node runs

    friend bool operator==(const CliCommand&, const CliCommand&) = default;
};

// Six tool folders under HOME (none without it), then eight system folders.
std::vector<std::filesystem::path> cli_search_folders(const Env& env);

// The name, trimmed; one with "/" or "\" is a path and is only tested. A bare
// name is looked for in the search folders, then in PATH. The first regular
// file with an execute bit that passes the ownership rule above wins.
std::optional<std::filesystem::path> find_cli_program(const Env& env, std::string_view name);

// The search folders, then PATH's entries, joined with ":"; PATH unchanged
// (or "") when a folder holds a ":".
std::string cli_child_path(const Env& env);

// A ".cmd"/".bat" shim that names a JavaScript file becomes node with that
// script; anything else starts as it is.
CliCommand resolve_cli_command(const Env& env, const std::filesystem::path& program);
std::optional<std::string> parse_cmd_shim_script(std::string_view text);

// Sets the working folder of Claude Code runs once (the shell passes
// "claude-workspace" in the data folder); later calls change nothing.
void set_claude_workspace_folder(std::filesystem::path folder);

// The set folder, or "brund-claude-workspace-<uid>" in TMPDIR (or /tmp),
// created with mode 0700. It is used only when it is a real folder owned by
// this user that nobody else may enter; otherwise a fresh private folder is
// made there. Io when no private folder can be had.
std::expected<std::filesystem::path, AiError> claude_workspace_folder(const Env& env);

// TMPDIR when set, else "/tmp".
std::filesystem::path system_temp_folder(const Env& env);

}  // namespace brund::ai
