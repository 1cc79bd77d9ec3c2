// norv's meeting database read for an assistant: one meeting whole (title,
// times, attendees, transcript, newest summary, action items) as one indented
// JSON document, or an error document. The database belongs to norv: it is
// opened read-only for one call and never created, written or migrated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "brund-support/env.h"

namespace brund::mcp {

// NORV_DATA_DIR/norv.sqlite when that is set and not empty (an empty value
// counts as unset, never as the working folder), else
// {user data folder}/norv/norv.sqlite.
std::filesystem::path meeting_db_path(const Env& env);

// Transcripts are handed out in pages so that one answer stays bounded.
inline constexpr std::int64_t default_segment_page = 2000;
inline constexpr std::int64_t max_segment_page = 5000;

struct MeetingReadRequest {
    // A meeting uuid or its node's URN; none for the newest meeting.
    std::optional<std::string> reference;
    // The first segment (by start) of the page and the page's length
    // (clamped to 1..max_segment_page).
    std::int64_t segment_offset = 0;
    std::int64_t segment_limit = default_segment_page;
};

// The meeting document, or {"error": "..."}: a missing database, a
// migration in progress (marker younger than 30 s), no such meeting, or a
// failure of SQLite ("Error: ..."). A transcript longer than the page ends
// with the members transcriptSegmentsTotal and transcriptNextOffset.
std::string meeting_read(const Env& env, const MeetingReadRequest& request);

}  // namespace brund::mcp
