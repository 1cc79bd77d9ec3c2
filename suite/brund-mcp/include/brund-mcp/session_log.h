// The log of an AI assistant's session that the time tracker reads: one
// ASCII JSON line per hook event, appended to "ai-sessions/{tool}-{session}.jsonl"
// in the suite container. Files are only ever appended to.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "brund-mcp/server.h"
#include "brund-support/env.h"
#include "brund-support/io_error.h"
#include "brund-support/time.h"

namespace brund::mcp {

struct AgentSessionEvent {
    std::string tool;
    std::string kind;
    std::string session_id;
    std::string cwd;
    std::string project;          // left out of the line when empty
    std::string transcript_path;  // left out of the line when empty
};

// A JSON string of pure ASCII: \b \t \n \f \r, \" and \\ escaped, every other
// byte outside 0x20..0x7E as \u escapes of its UTF-16 units. `text` is UTF-8.
std::string json_quote_ascii(std::string_view text);

// The first 128 characters, each that is no ASCII letter, digit, "-", "." or
// "_" replaced by "_".
std::string log_name_part(std::string_view text);

// {"tool": .., "sessionId": .., "cwd": .., ["project": ..,]
// ["transcriptPath": ..,] "kind": .., "timestamp": ..} without a line end.
std::string agent_event_line(const AgentSessionEvent& event, std::string_view timestamp);

// Appends the event's line, stamped `time`, creating the folder and file.
std::expected<void, IoError> agent_event_append(const std::filesystem::path& container,
                                                const AgentSessionEvent& event, UtcTime time);

// agent-hook-emit TOOL KIND SESSION CWD [PROJECT [TRANSCRIPT]]: 0 when
// appended, 1 on failure, 2 for a wrong number of operands.
int agent_hook_emit(const Env& env, const CommandStreams& streams, std::span<const std::string> args);

}  // namespace brund::mcp
