// The program brund-mcp: the MCP server without arguments, a few short
// commands by their word, and the log it writes to standard error.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "brund-mcp/server.h"

namespace brund::mcp {

enum class McpLogLevel { Trace, Debug, Info, Warn, Error, Off };

// A log filter: a level for every target ("debug"), or levels by target
// prefix ("brund_mcp=debug,brund_mcp::bus=trace"), or both.
struct McpLogFilter {
    std::optional<McpLogLevel> fallback;
    std::map<std::string, McpLogLevel, std::less<>> targets;

    // The level from which events of `target` are written: the longest
    // matching target's, else the fallback's, else none at all.
    McpLogLevel threshold(std::string_view target) const;
};

// None unless the whole text parses (one bad directive refuses it all).
std::optional<McpLogFilter> log_filter_parse(std::string_view text);

// "2025-06-18T09:05:07.123456Z  WARN brund_mcp: message", without line end.
std::string log_line_format(std::chrono::system_clock::time_point time, McpLogLevel level,
                            std::string_view target, std::string_view message);

// The process-wide logger: standard error, filtered by BRUND_MCP_LOG of
// `env` ("warn" when unset or malformed).
void mcp_log_install(const Env& env);

// The whole program; returns the exit status.
int mcp_main(int argc, char** argv);

}  // namespace brund::mcp
