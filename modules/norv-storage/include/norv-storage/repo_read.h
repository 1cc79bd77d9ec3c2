// The read side of the meeting repository: one read transaction per
// operation.
//
// A missing row is never an error: optional results are empty, lists are
// empty, maps lack the id. Every failure of the query itself is returned.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "norv-core/records.h"
#include "norv-storage/database.h"
#include "norv-storage/error.h"

namespace norv {

template <typename T>
using IdMap = std::unordered_map<std::int64_t, T>;

// n "?" joined by ", "; empty for 0.
std::string sql_placeholders(std::size_t count);

// The lower-cased text of a canonical uuid (brund::is_canonical_uuid),
// nothing for any other text.
std::optional<std::string> canonical_uuid(std::string_view text);

// ---- read operations (one read transaction each) --------------------------------

StorageResult<std::optional<Meeting>> fetch_meeting(const Database& db, std::int64_t meeting_id);
// Newest started_at first.
StorageResult<std::vector<Meeting>> fetch_meetings(const Database& db);
StorageResult<IdMap<Meeting>> fetch_meetings_by_ids(const Database& db, std::span<const std::int64_t> ids);
StorageResult<std::optional<std::string>> fetch_meeting_uuid(const Database& db, std::int64_t meeting_id);
StorageResult<IdMap<std::string>> fetch_meeting_uuids(const Database& db, std::span<const std::int64_t> ids);
StorageResult<std::optional<std::int64_t>> find_meeting_by_uuid(const Database& db, std::string_view uuid);
StorageResult<std::vector<TranscriptSegment>> fetch_segments(const Database& db, std::int64_t meeting_id);
StorageResult<std::vector<Speaker>> fetch_speakers(const Database& db, std::int64_t meeting_id);
StorageResult<std::vector<ActionItem>> fetch_action_items(const Database& db, std::int64_t meeting_id);
StorageResult<std::vector<ActionItem>> fetch_all_action_items(const Database& db);
StorageResult<std::optional<ActionItem>> fetch_action_item(const Database& db, std::int64_t item_id);
StorageResult<std::optional<Summary>> fetch_latest_summary(const Database& db, std::int64_t meeting_id);

// What an opened meeting shows, read in one transaction so the transcript,
// tasks and speakers are of the same moment.
struct MeetingDetailRows {
    Meeting meeting;
    std::vector<TranscriptSegment> segments;
    std::vector<ActionItem> action_items;
    std::vector<Speaker> speakers;
    std::optional<Summary> summary;  // the newest
};
// Empty when the meeting does not exist.
StorageResult<std::optional<MeetingDetailRows>> fetch_meeting_detail_rows(const Database& db,
                                                                          std::int64_t meeting_id);

}  // namespace norv
