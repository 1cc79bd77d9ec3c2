// The remote command: switches the phone companion on or off for every suite
// program on this computer through two marker files, or tells whether it is
// on. It starts, stops or signals nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "brund-mcp/server.h"
#include "brund-support/env.h"
#include "brund-support/io_error.h"

namespace brund::mcp {

// Creates the folder (0700) when needed, writes "enabled" ("on\n") or
// "disabled" ("off\n") and removes the other marker.
std::expected<void, IoError> remote_marker_write(const std::filesystem::path& folder, bool on);

// On unless "disabled" in the folder is a regular file (links followed).
bool remote_enabled_check(const std::filesystem::path& folder);

// `remote on|off|status`: 0 done, 1 container or switch failed, 2 wrong use.
int remote_command(const Env& env, const CommandStreams& streams, std::span<const std::string> args);

}  // namespace brund::mcp
