// How result rows become meeting records and record values become column
// values. Mappers read the columns in the orders the queries select them;
// the first column that fails ends the mapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/time.h"
#include "names_internal.h"
#include "norv-core/records.h"
#include "norv-core/records_json.h"
#include "norv-core/templates.h"
#include "norv-storage/error.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_search.h"

namespace norv {

// ---- enumerations stored as text -------------------------------------------

// Written with norv-core's to_text (records_json.h), read back here: exact,
// case-sensitive; anything else reads as the fallback the column defines
// (ready, meeting, no stage, task, meeting, text).
MeetingStatus meeting_status_from_text(const std::optional<std::string>& text);
MeetingKind meeting_kind_from_text(const std::optional<std::string>& text);
std::optional<ProcessingStage> processing_stage_from_text(const std::optional<std::string>& text);
ActionItemKind action_item_kind_from_text(std::string_view text);
ActionItemSource action_item_source_from_text(std::string_view text);
ContextItemKind context_item_kind_from_text(std::string_view text);

// ---- rows of other statements ----------------------------------------------

// One stored item as the action-item merge sees it.
struct MergeItem {
    std::int64_t id = 0;
    ActionItemKind kind = ActionItemKind::Task;
    std::string text;
    std::optional<std::string> source_quote;
    std::optional<std::string> assignee;
    bool done = false;
    bool archived = false;
    std::optional<std::string> project_id;
    bool edited = false;
};

// A screenshot still stored inside the database, before it moves to a file.
struct LegacyScreenshot {
    std::int64_t id = 0;
    std::int64_t meeting_id = 0;
    std::int64_t timestamp_ms = 0;
    std::vector<std::uint8_t> png_data;
    std::optional<std::string> recording_path;
    std::string kind;  // the meeting's kind as stored
};

// ---- mappers -----------------------------------------------------------------

StorageResult<Meeting> meeting_from_row(const Row& row);
StorageResult<TranscriptSegment> segment_from_row(const Row& row);
StorageResult<Speaker> speaker_from_row(const Row& row);
StorageResult<Person> person_from_row(const Row& row);  // "id, name, created_at, updated_at, is_me"
StorageResult<Summary> summary_from_row(const Row& row);
StorageResult<ActionItem> action_item_from_row(const Row& row);
StorageResult<MeetingContextItem> context_item_from_row(const Row& row);
StorageResult<ScreenshotRow> screenshot_from_row(const Row& row);
StorageResult<SegmentSearchHit> search_hit_from_row(const Row& row);
StorageResult<MergeItem> merge_item_from_row(const Row& row);
StorageResult<LegacyScreenshot> legacy_screenshot_from_row(const Row& row);

// ---- column readers ------------------------------------------------------------

// INTEGER seconds, REAL seconds with fraction, or one of the stored text
// forms; anything else is a conversion failure "could not decode a date
// from {}".
StorageResult<brund::UtcTime> time_from_column(const Row& row, int index);
StorageResult<std::optional<brund::UtcTime>> optional_time_from_column(const Row& row, int index);
// Lenient: INTEGER and REAL non-zero, TEXT read as a number that is not 0;
// NULL and BLOB false. Fails only on an invalid index.
StorageResult<bool> flag_from_column(const Row& row, int index);

// ---- conversions -----------------------------------------------------------------

// Malformed JSON is logged ("Ignoring malformed JSON in column {}: {}") and
// reads as the empty list.
std::vector<std::string> decode_string_list(std::string_view column,
                                            const std::optional<std::string>& stored);
StorageResult<std::string> encode_string_list(const std::vector<std::string>& list);

// Malformed JSON is logged ("Ignoring malformed word timings: {}") and reads
// as no list.
std::optional<std::vector<Word>> decode_word_list(const std::optional<std::string>& stored);
StorageResult<std::optional<std::string>> encode_word_list(const std::optional<std::vector<Word>>& words);

// Parsed with duplicate keys refused, then read by norv-core's read_template
// with the positional form allowed; the reader's error text on failure.
std::expected<Template, std::string> template_from_json(std::string_view text);

// Little-endian binary32, 4 bytes per element; trailing bytes ignored.
std::vector<float> blob_to_embedding(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> embedding_to_blob(std::span<const float> vector);

// Lower-cases a canonical uuid (8-4-4-4-12 hexadecimal digits); any other
// text is returned unchanged.
std::string normalize_uuid(std::string_view text);
std::optional<std::string> meeting_uuid_key(const Meeting& meeting);

}  // namespace norv
