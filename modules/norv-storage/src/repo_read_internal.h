// The query functions of the read side: one SELECT each on a connection
// already inside a transaction (the write operations reuse them).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names_internal.h"
#include "norv-storage/repo_read.h"

namespace norv {

// Column lists in the order the row mappers read them.
inline constexpr std::string_view MEETING_COLUMNS =
    "id, title, app_source, started_at, ended_at, duration_seconds, template, language, summary_model, "
    "created_at, status, recording_path, attendees, inter_track_offset_ms, uuid, seeded_speaker_names, kind, "
    "processing_stage, processing_error, attempted_transcription_engine";
inline constexpr std::string_view SEGMENT_COLUMNS =
    "id, meeting_id, speaker_label, start_ms, end_ms, text, confidence, words";
inline constexpr std::string_view SUMMARY_COLUMNS = "id, meeting_id, template, markdown, model, generated_at";
inline constexpr std::string_view SPEAKER_COLUMNS =
    "id, meeting_id, label, display_name, person_id, clip_path";
inline constexpr std::string_view ACTION_ITEM_COLUMNS =
    "id, meeting_id, kind, text, assignee, done, source_quote, source, project_id, archived, "
    "transcript_offset_ms, created_at";
inline constexpr std::string_view PERSON_COLUMNS = "id, name, created_at, updated_at, is_me";

// n "?" joined by ", "; empty for 0.
std::string sql_placeholders(std::size_t count);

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
StorageResult<std::vector<ActionItem>> query_action_items(Connection& c,
                                                          std::optional<std::int64_t> meeting_id);
StorageResult<std::optional<ActionItem>> query_action_item(Connection& c, std::int64_t item_id);
StorageResult<std::optional<Summary>> query_latest_summary(Connection& c, std::int64_t meeting_id);
// A canonical uuid matches in any letter case, other text byte for byte.
StorageResult<std::optional<std::int64_t>> query_meeting_id_by_uuid(Connection& c, std::string_view uuid);
// Empty and NULL uuids read as none.
StorageResult<std::optional<std::string>> query_meeting_uuid(Connection& c, std::int64_t meeting_id);
StorageResult<IdMap<std::string>> query_meeting_uuids(Connection& c, std::span<const std::int64_t> ids);

}  // namespace norv
