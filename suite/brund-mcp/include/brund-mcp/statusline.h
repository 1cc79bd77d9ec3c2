// The statusline command: an AI client's status line shows the time the
// suite's time tracking counted for the current session, after the output of
// the user's earlier status-line command when one is chained.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brund-mcp/server.h"
#include "brund-support/env.h"
#include "brund-support/time.h"

namespace brund::mcp {

inline constexpr std::chrono::seconds live_status_max_age{900};
inline constexpr std::chrono::seconds chained_command_limit{10};

struct LiveStatus {
    std::string project;
    std::int64_t active_minutes = 0;
    UtcTime updated_at;
};

// The first of session_id, sessionId, thread-id, conversation_id that is a
// non-empty string at the top of the input object.
std::optional<std::string> status_session_id(std::string_view input);

// Letters, digits, '-', '.', '_', not only dots: safe as a file name.
bool status_session_id_usable(std::string_view id);

// All three keys, each once, of the right type; nothing after the object.
std::optional<LiveStatus> live_status_decode(std::string_view text);

// "⏱ 42m · Relaunch", none when the status is older than `max_age`.
std::optional<std::string> live_status_text(const LiveStatus& status, UtcTime now,
                                            std::chrono::seconds max_age = live_status_max_age);

// The own text from `live_folder`/<id>.json.
std::optional<std::string> live_status_read(std::string_view session_id,
                                            const std::filesystem::path& live_folder, UtcTime now);

// original.command of the chain file when it is usable.
std::optional<std::string> chained_command_read(std::string_view text);

// The command's standard output, run by bash (or sh) with `input` on its
// standard input; none when it could not start or ran past `limit`.
std::optional<std::string> chained_command_run(const Env& env, const std::string& command,
                                               std::string_view input,
                                               std::chrono::milliseconds limit = chained_command_limit);

std::string status_line_join(const std::optional<std::string>& chained,
                             const std::optional<std::string>& own);

// The whole command; always 0.
int statusline_command(const Env& env, const CommandStreams& streams, std::span<const std::string> args);

}  // namespace brund::mcp
