/*
 * Reads meetings and what belongs to them (segments, speakers, action items, summaries, uuids) and
 * turns rows into records. The query_ functions run on a connection whose transaction the caller
 * holds, so several can be combined into one consistent read; the fetch_ functions and
 * find_meeting_by_uuid wrap them in a read transaction of their own. Each SELECT built on a
 * column-list constant is paired with the matching row reader, and the two must change together.
 * Id lists are bound as a parameter, which keeps the SQL text constant and lets the prepared
 * statement be cached.
 */
#include "norv-storage/repo_read.h"

#include <fmt/format.h>

#include "brund-support/try.h"
#include "brund-support/uuid.h"
#include "norv-core/time_text.h"
#include "repo_read_internal.h"
#include "repo_sql.h"
#include "rows_internal.h"

namespace norv {

using namespace repo_detail;

// Builds the inside of an IN list without the parentheses: 3 gives "?, ?, ?" and 0 gives an empty
// string.
std::string sql_placeholders(std::size_t count) {
    std::string out;
    // Three characters per placeholder is slightly more than needed, 9 for the 7 used by a count
    // of 3, so the string does not grow in the loop.
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += '?';
    }
    return out;
}

// Text that is not a canonical uuid yields nullopt and is never normalised, so a caller can tell a
// usable key from any other string.
std::optional<std::string> canonical_uuid(std::string_view text) {
    if (!brund::is_canonical_uuid(text)) return std::nullopt;
    return normalize_uuid(text);
}

namespace repo_detail {

// Each call reads the clock again. An operation that writes several timestamps should call it once
// and reuse the text, as insert_person does.
std::string now_text() {
    return format_db_timestamp(brund::utc_now());
}

// Writes the ids as a JSON array, so a list of any length fits into one text value: 3, 7 and 12
// give "[3,7,12]", and no ids give "[]".
std::string id_list_json(std::span<const std::int64_t> ids) {
    return fmt::format("[{}]", fmt::join(ids, ","));
}

namespace {
// These pieces are joined as they stand, so the trailing space here and the leading space in the
// last one are part of the SQL.
constexpr std::string_view select_id_from_segments = "SELECT id FROM transcript_segments WHERE id IN ";
constexpr std::string_view select_id_from_action_items = "SELECT id FROM action_items WHERE id IN ";
// IS NOT treats NULL as an ordinary value. With `<>`, a row without a meeting would compare as
// NULL and drop out of the result instead of counting as foreign.
constexpr std::string_view of_other_meetings = " AND meeting_id IS NOT ?";
}  // namespace

// Finds which of the given ids exist in the table but belong to a different meeting. If 1 is in
// meeting 5, 2 is in meeting 6 and 9 does not exist, asking for meeting 5 returns only 2; ids
// without a row are not reported.
StorageResult<std::vector<std::int64_t>> ids_of_other_meetings(Connection& c, MeetingOwnedTable table,
                                                               std::optional<std::int64_t> meeting_id,
                                                               std::span<const std::int64_t> ids) {
    if (ids.empty()) return std::vector<std::int64_t>{};
    // A table name cannot be a bound parameter, so each table has its own fixed statement. Both
    // take the id list as parameter 1 and the meeting as parameter 2.
    auto stmt = BRUND_TRY(
        table == MeetingOwnedTable::TranscriptSegments
            ? c.prepare_cached(sq::joined_sql<select_id_from_segments, id_list, of_other_meetings>)
            : c.prepare_cached(sq::joined_sql<select_id_from_action_items, id_list, of_other_meetings>));
    BRUND_TRY(bind_id_list(stmt, 1, ids));
    BRUND_TRY(stmt.bind(2, meeting_id));
    return all_rows(stmt, int64_at0);
}

}  // namespace repo_detail

// ---- query functions ------------------------------------------------------------

StorageResult<std::optional<Meeting>> query_meeting(Connection& c, std::int64_t meeting_id) {
    return query_optional(c, fmt::format("SELECT {} FROM meetings WHERE id = ?", MEETING_COLUMNS),
                          meeting_from_row, meeting_id);
}

StorageResult<std::vector<Meeting>> query_meetings(Connection& c) {
    // Newest first; the order of meetings with the same `started_at` is not fixed.
    return query_list(c, fmt::format("SELECT {} FROM meetings ORDER BY started_at DESC", MEETING_COLUMNS),
                      meeting_from_row);
}

// Returns the meetings that exist, in no promised order and without a gap for missing ids. Callers
// that need to match results to ids use query_meetings_by_id_map.
StorageResult<std::vector<Meeting>> query_meetings_by_ids(Connection& c, std::span<const std::int64_t> ids) {
    if (ids.empty()) return std::vector<Meeting>{};
    static constexpr std::string_view select = "SELECT ";
    static constexpr std::string_view from = " FROM meetings WHERE id IN ";
    auto stmt = BRUND_TRY(c.prepare_cached(sq::joined_sql<select, MEETING_COLUMNS, from, id_list>));
    BRUND_TRY(bind_id_list(stmt, 1, ids));
    return all_rows(stmt, meeting_from_row);
}

StorageResult<IdMap<Meeting>> query_meetings_by_id_map(Connection& c, std::span<const std::int64_t> ids) {
    auto meetings = BRUND_TRY(query_meetings_by_ids(c, ids));
    IdMap<Meeting> out;
    for (auto& m : meetings) {
        if (m.id) {
            // Copied before the record is moved, so the key does not depend on a moved-from
            // object.
            const auto id = *m.id;
            out.emplace(id, std::move(m));
        }
    }
    return out;
}

StorageResult<std::optional<TranscriptSegment>> query_segment(Connection& c, std::int64_t segment_id) {
    return query_optional(c, fmt::format("SELECT {} FROM transcript_segments WHERE id = ?", SEGMENT_COLUMNS),
                          segment_from_row, segment_id);
}

// Runs two statements, a count and the read itself, so the caller's transaction should cover both
// for the count to match the rows.
StorageResult<std::vector<TranscriptSegment>> query_segments(Connection& c, std::int64_t meeting_id) {
    // A long transcript goes into one block of its size: growing the list
    // row by row moves every segment read so far at each step.
    static constexpr std::string_view count_sql =
        "SELECT COUNT(*) FROM transcript_segments WHERE meeting_id = ?";
    static constexpr std::string_view select = "SELECT ";
    // The id settles the order of segments that start at the same millisecond, so repeated reads
    // give the same sequence.
    static constexpr std::string_view from =
        " FROM transcript_segments WHERE meeting_id = ? ORDER BY start_ms, id";
    auto count = BRUND_TRY(c.prepare_cached(count_sql));
    BRUND_TRY(count.bind(1, meeting_id));
    const auto rows = BRUND_TRY(first_row(count, int64_at0)).value_or(0);
    auto stmt = BRUND_TRY(c.prepare_cached(sq::joined_sql<select, SEGMENT_COLUMNS, from>));
    BRUND_TRY(stmt.bind(1, meeting_id));
    // The count is passed as a size hint. A negative number cast to size_t would become enormous,
    // hence the lower bound of 0.
    return all_rows(stmt, segment_from_row, static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)));
}

StorageResult<std::vector<Speaker>> query_speakers(Connection& c, std::int64_t meeting_id) {
    return query_list(
        c, fmt::format("SELECT {} FROM speakers WHERE meeting_id = ? ORDER BY id", SPEAKER_COLUMNS),
        speaker_from_row, meeting_id);
}

// A nullopt meeting means the items of all meetings, not items without a meeting.
StorageResult<std::vector<ActionItem>> query_action_items(Connection& c,
                                                          std::optional<std::int64_t> meeting_id) {
    if (meeting_id) {
        return query_list(
            c,
            fmt::format("SELECT {} FROM action_items WHERE meeting_id = ? ORDER BY id", ACTION_ITEM_COLUMNS),
            action_item_from_row, *meeting_id);
    }
    return query_list(c, fmt::format("SELECT {} FROM action_items ORDER BY id", ACTION_ITEM_COLUMNS),
                      action_item_from_row);
}

StorageResult<std::optional<ActionItem>> query_action_item(Connection& c, std::int64_t item_id) {
    return query_optional(c, fmt::format("SELECT {} FROM action_items WHERE id = ?", ACTION_ITEM_COLUMNS),
                          action_item_from_row, item_id);
}

StorageResult<std::optional<Summary>> query_latest_summary(Connection& c, std::int64_t meeting_id) {
    // The newest `generated_at` wins and older summaries stay in the table unread. A meeting
    // without a summary gives nullopt.
    return query_optional(
        c,
        fmt::format("SELECT {} FROM summaries WHERE meeting_id = ? ORDER BY generated_at DESC LIMIT 1",
                    SUMMARY_COLUMNS),
        summary_from_row, meeting_id);
}

StorageResult<std::optional<std::int64_t>> query_meeting_id_by_uuid(Connection& c, std::string_view uuid) {
    // Judged on the text as passed in, before normalising. A canonical uuid is compared with the
    // lower-cased column, so a row stored in upper case is still found, provided normalize_uuid
    // returns lower case; other text is compared with the column as stored.
    const bool canonical = brund::is_canonical_uuid(uuid);
    const std::string key = normalize_uuid(uuid);
    const auto sql =
        fmt::format("SELECT id FROM meetings WHERE {}", canonical ? "LOWER(uuid) = ?" : "uuid = ?");
    return query_optional(c, sql, int64_at0, key);
}

StorageResult<std::optional<std::string>> query_meeting_uuid(Connection& c, std::int64_t meeting_id) {
    auto stored =
        BRUND_TRY(query_optional(c, "SELECT uuid FROM meetings WHERE id = ?", optional_text_at0, meeting_id));
    // No such meeting, a NULL uuid and an empty one all read as "no uuid", so a returned string is
    // never empty.
    if (!stored || !*stored || (*stored)->empty()) return std::nullopt;
    return std::move(**stored);
}

// Ids without a usable uuid are simply absent from the map: unknown meetings, NULL and empty
// values alike. Callers look an id up and treat a miss as "no uuid".
StorageResult<IdMap<std::string>> query_meeting_uuids(Connection& c, std::span<const std::int64_t> ids) {
    IdMap<std::string> out;
    if (ids.empty()) return out;
    static constexpr std::string_view head = "SELECT id, uuid FROM meetings WHERE id IN ";
    // The row reader below takes the uuid as a required text, so NULLs are filtered out in SQL.
    static constexpr std::string_view tail = " AND uuid IS NOT NULL";
    auto stmt = BRUND_TRY(c.prepare_cached(sq::joined_sql<head, id_list, tail>));
    BRUND_TRY(bind_id_list(stmt, 1, ids));
    auto rows =
        BRUND_TRY(all_rows(stmt, [](const sq::Row& r) -> StorageResult<std::pair<std::int64_t, std::string>> {
            return std::pair(BRUND_TRY(r.get_int64(0)), BRUND_TRY(r.get_text(1)));
        }));
    for (auto& [id, uuid] : rows) {
        if (!uuid.empty()) out.emplace(id, std::move(uuid));
    }
    return out;
}

// ---- read operations --------------------------------------------------------------

StorageResult<std::optional<Meeting>> fetch_meeting(const Database& db, std::int64_t meeting_id) {
    return db.read_transaction([&](Connection& c) { return query_meeting(c, meeting_id); });
}

StorageResult<std::optional<MeetingDetailRows>> fetch_meeting_detail_rows(const Database& db,
                                                                          std::int64_t meeting_id) {
    // All parts are read in one transaction, so a write between two queries cannot pair a meeting
    // with segments or a summary from another state.
    return db.read_transaction([&](Connection& c) -> StorageResult<std::optional<MeetingDetailRows>> {
        auto meeting = BRUND_TRY(query_meeting(c, meeting_id));
        // Stops before the other queries, so a missing meeting is nullopt and not a detail record
        // with empty lists.
        if (!meeting) return std::nullopt;
        MeetingDetailRows rows;
        rows.meeting = std::move(*meeting);
        rows.segments = BRUND_TRY(query_segments(c, meeting_id));
        rows.action_items = BRUND_TRY(query_action_items(c, meeting_id));
        rows.speakers = BRUND_TRY(query_speakers(c, meeting_id));
        rows.summary = BRUND_TRY(query_latest_summary(c, meeting_id));
        return rows;
    });
}

StorageResult<std::vector<Meeting>> fetch_meetings(const Database& db) {
    return db.read_transaction([&](Connection& c) { return query_meetings(c); });
}

StorageResult<IdMap<Meeting>> fetch_meetings_by_ids(const Database& db, std::span<const std::int64_t> ids) {
    return db.read_transaction([&](Connection& c) { return query_meetings_by_id_map(c, ids); });
}

StorageResult<std::optional<std::string>> fetch_meeting_uuid(const Database& db, std::int64_t meeting_id) {
    return db.read_transaction([&](Connection& c) { return query_meeting_uuid(c, meeting_id); });
}

StorageResult<IdMap<std::string>> fetch_meeting_uuids(const Database& db, std::span<const std::int64_t> ids) {
    return db.read_transaction([&](Connection& c) { return query_meeting_uuids(c, ids); });
}

StorageResult<std::optional<std::int64_t>> find_meeting_by_uuid(const Database& db, std::string_view uuid) {
    return db.read_transaction([&](Connection& c) { return query_meeting_id_by_uuid(c, uuid); });
}

StorageResult<std::vector<TranscriptSegment>> fetch_segments(const Database& db, std::int64_t meeting_id) {
    return db.read_transaction([&](Connection& c) { return query_segments(c, meeting_id); });
}

StorageResult<std::vector<Speaker>> fetch_speakers(const Database& db, std::int64_t meeting_id) {
    return db.read_transaction([&](Connection& c) { return query_speakers(c, meeting_id); });
}

StorageResult<std::vector<ActionItem>> fetch_action_items(const Database& db, std::int64_t meeting_id) {
    return db.read_transaction([&](Connection& c) { return query_action_items(c, meeting_id); });
}

StorageResult<std::vector<ActionItem>> fetch_all_action_items(const Database& db) {
    return db.read_transaction([&](Connection& c) { return query_action_items(c, std::nullopt); });
}

StorageResult<std::optional<ActionItem>> fetch_action_item(const Database& db, std::int64_t item_id) {
    return db.read_transaction([&](Connection& c) { return query_action_item(c, item_id); });
}

StorageResult<std::optional<Summary>> fetch_latest_summary(const Database& db, std::int64_t meeting_id) {
    return db.read_transaction([&](Connection& c) { return query_latest_summary(c, meeting_id); });
}

}  // namespace norv
