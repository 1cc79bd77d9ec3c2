// The read side of the meeting repository: one read transaction per
// operation, plus the query functions that run one SELECT on a connection
// already inside a transaction (the write operations reuse them).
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
#include "norv-storage/rows.h"

namespace norv {

// Column lists in the order the row mappers read them.
inline constexpr std::string_view MEETING_COLUMNS =
    "id, title, app_source, started_at, ended_at, duration_seconds, template, language, summary_model, "
    "created_at, status, recording_path, attendees, inter_track_offset_ms, uuid, seeded_speaker_names, kind, "
    "processing_stage, processing_error, attempted_transcription_engine";
inline constexpr std::string_view SEGMENT_COLUMNS = "id, meeting_id, speaker_label, start_ms, end_ms, text, confidence, words";
inline constexpr std::string_view SUMMARY_COLUMNS = "id, meeting_id, template, markdown, model, generated_at";
inline constexpr std::string_view SPEAKER_COLUMNS = "id, meeting_id, label, display_name, person_id, clip_path";
inline constexpr std::string_view ACTION_ITEM_COLUMNS =
    "id, meeting_id, kind, text, assignee, done, source_quote, source, project_id, archived, "
    "transcript_offset_ms, created_at";
inline constexpr std::string_view PERSON_COLUMNS = "id, name, created_at, updated_at, is_me";

template <typename T>
using IdMap = std::unordered_map<std::int64_t, T>;

// n "?" joined by ", "; empty for 0.
std::string sql_placeholders(std::size_t count);

// The lower-cased text of a canonical uuid (brund::is_canonical_uuid),
// nothing for any other text.
std::optional<std::string> canonical_uuid(std::string_view text);

// ---- query functions (caller's transaction) ------------------------------------

StorageResult<std::optional<Meeting>> query_meeting(Connection& c, std::int64_t meeting_id);
StorageResult<std::vector<Meeting>> query_meetings(Connection& c);
// One statement for the whole list; no order; an empty list runs nothing.
StorageResult<std::vector<Meeting>> query_meetings_by_ids(Connection& c, std::span<const std::int64_t> ids);
StorageResult<IdMap<Meeting>> query_meetings_by_id_map(Connection& c, std::span<const std::int64_t> ids);
StorageResult<std::optional<TranscriptSegment>> query_segment(Connection& c, std::int64_t segment_id);
// By start_ms, then id.
StorageResult<std::vector<TranscriptSegment>> query_segments(Connection& c, std::int64_t meeting_id);
StorageResult<std::vector<Speaker>> query_speakers(Connection& c, std::int64_t meeting_id);
// Without a meeting id: every item, those without a meeting included.
StorageResult<std::vector<ActionItem>> query_action_items(Connection& c, std::optional<std::int64_t> meeting_id);
StorageResult<std::optional<ActionItem>> query_action_item(Connection& c, std::int64_t item_id);
StorageResult<std::optional<Summary>> query_latest_summary(Connection& c, std::int64_t meeting_id);
// A canonical uuid matches in any letter case, other text byte for byte.
StorageResult<std::optional<std::int64_t>> query_meeting_id_by_uuid(Connection& c, std::string_view uuid);
// Empty and NULL uuids read as none.
StorageResult<std::optional<std::string>> query_meeting_uuid(Connection& c, std::int64_t meeting_id);
StorageResult<IdMap<std::string>> query_meeting_uuids(Connection& c, std::span<const std::int64_t> ids);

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

}  // namespace norv
