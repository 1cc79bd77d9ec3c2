/*
 * Creates, imports, updates and deletes rows of the meetings table, and removes a deleted
 * meeting's media folder when strict checks allow it. The insert paths meet in insert_meeting_row;
 * those that could meet an existing meeting look it up by folder or uuid in the same write
 * transaction, so lookup and insert cannot be split by another writer. Deletion takes the record
 * first and touches the disk only afterwards, using what the deleted row said. The field setters
 * are single UPDATE statements sent through write_one. The last functions sweep over many rows,
 * for interrupted processing and old webhook deliveries.
 */
#include "norv-storage/repo_meetings.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <set>

#include "brund-support/text.h"
#include "brund-support/try.h"
#include "brund-support/uuid.h"
#include "norv-core/time_text.h"
#include "paths_internal.h"
#include "repo_actions_internal.h"
#include "repo_context_internal.h"
#include "repo_meetings_internal.h"
#include "repo_read_internal.h"
#include "repo_sql.h"
#include "repo_transcripts_internal.h"
#include "rows_internal.h"

namespace norv {

namespace fs = std::filesystem;
using namespace repo_detail;

namespace {

std::optional<std::string> optional_timestamp(const std::optional<brund::UtcTime>& t) {
    if (!t) return std::nullopt;
    return format_db_timestamp(*t);
}

std::optional<std::string_view> stage_text(const std::optional<ProcessingStage>& stage) {
    if (!stage) return std::nullopt;
    return to_text(*stage);
}

std::optional<std::string> stored_uuid_of(const Meeting& m) {
    return meeting_uuid_key(m);
}

}  // namespace

// ---- inserts -----------------------------------------------------------------------------

StorageResult<std::int64_t> insert_meeting_row(Connection& c, const Meeting& m,
                                               const std::optional<std::string>& uuid) {
    // Both lists are encoded before the INSERT, so a list that cannot be encoded ends the call
    // with no row written.
    const auto attendees = BRUND_TRY(encode_string_list(m.attendees));
    const auto seeded = BRUND_TRY(encode_string_list(m.seeded_speaker_names));
    // Values are bound by position, so the argument order must follow the column list exactly;
    // note that processing_error comes before the engine. The uuid column takes the separate
    // `uuid` argument, which lets a bundle import store its own key whatever the meeting itself
    // holds.
    BRUND_TRY(c.execute(
        "INSERT INTO meetings (id, title, app_source, started_at, ended_at, duration_seconds, template, "
        "language, "
        "summary_model, created_at, status, recording_path, attendees, inter_track_offset_ms, uuid, "
        "seeded_speaker_names, kind, processing_stage, processing_error, attempted_transcription_engine) "
        "VALUES (?, ?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        m.id, m.title, m.app_source, format_db_timestamp(m.started_at), optional_timestamp(m.ended_at),
        m.duration_seconds, m.template_id, m.language, m.summary_model, format_db_timestamp(m.created_at),
        to_text(m.status), m.recording_path, attendees, m.inter_track_offset_ms, uuid, seeded,
        to_text(m.kind), stage_text(m.processing_stage), m.processing_error,
        m.attempted_transcription_engine));
    // Must be read on this connection before another insert, since it reports the latest one.
    // Callers use it as the meeting_id of the dependent rows.
    return c.last_insert_rowid();
}

StorageResult<std::int64_t> insert_meeting(const Database& db, const Meeting& meeting) {
    return db.write_transaction(
        [&](Connection& c) { return insert_meeting_row(c, meeting, stored_uuid_of(meeting)); });
}

StorageResult<std::int64_t> insert_meeting_with_transcript(const Database& db, const Meeting& meeting,
                                                           std::span<const TranscriptSegment> segments) {
    return db.write_transaction([&](Connection& c) -> StorageResult<std::int64_t> {
        // The meeting goes in first because the transcript rows need its id; both share one
        // transaction.
        const auto id = BRUND_TRY(insert_meeting_row(c, meeting, stored_uuid_of(meeting)));
        BRUND_TRY(insert_speakers(c, id, segments));
        return id;
    });
}

// Returns the id of an existing meeting if one already has this folder, or else this uuid, and
// inserts only when neither is found. An existing row is returned as it stands: nothing from
// `meeting` is merged into it. `folder` must already be canonical, since only the stored paths are
// canonicalised for the comparison.
StorageResult<std::int64_t> insert_meeting_for_folder(const Database& db, const Meeting& meeting,
                                                      const fs::path& folder) {
    return db.write_transaction([&](Connection& c) -> StorageResult<std::int64_t> {
        // Stored paths may be spelled differently for the same folder, so they cannot be compared
        // in SQL; each is canonicalised in turn. Only meetings of the same kind are considered,
        // and with several matches the lowest id wins. The uuid lookup further down does not look
        // at the kind.
        const auto rows = BRUND_TRY(query_list(
            c,
            "SELECT id, recording_path FROM meetings WHERE recording_path IS NOT NULL AND recording_path <> "
            "'' AND "
            "kind = ? ORDER BY id",
            [](const sq::Row& r) -> StorageResult<std::pair<std::int64_t, std::string>> {
                return std::pair(BRUND_TRY(r.get_int64(0)), BRUND_TRY(r.get_text(1)));
            },
            to_text(meeting.kind)));
        for (const auto& [id, path] : rows) {
            if (same_path(canonicalize_path(path), folder)) return id;
        }
        const auto uuid = stored_uuid_of(meeting);
        if (uuid) {
            if (auto found = BRUND_TRY(query_meeting_id_by_uuid(c, *uuid))) return *found;
        }
        // The copy is stored with the canonical folder instead of the path the caller gave, so the
        // row records the same location that was just compared.
        Meeting copy = meeting;
        copy.recording_path = brund::to_valid_utf8(folder.string());
        return insert_meeting_row(c, copy, uuid);
    });
}

StorageResult<std::int64_t> create_meeting(const Database& db, const Meeting& meeting) {
    // Without a folder there is nothing to match on, so the meeting is inserted directly and no
    // existing one is looked up, not even by uuid.
    if (!meeting.recording_path || meeting.recording_path->empty()) return insert_meeting(db, meeting);
    return insert_meeting_for_folder(db, meeting, canonicalize_path(*meeting.recording_path));
}

// ---- import ----------------------------------------------------------------------------------

StorageResult<ImportedMeeting> insert_meeting_bundle(const Database& db, bool canonical,
                                                     const std::string& key, const MeetingBundle& bundle) {
    return db.write_transaction([&](Connection& c) -> StorageResult<ImportedMeeting> {
        // Only the stored side is lowered, so for a canonical uuid `key` must already be in lower
        // case. With that, a row stored in upper case is still found. A key that is not a
        // canonical uuid is compared exactly, since case may matter in it.
        const auto sql =
            fmt::format("SELECT id FROM meetings WHERE {}", canonical ? "LOWER(uuid) = ?" : "uuid = ?");
        if (auto found = BRUND_TRY(query_optional(c, sql, int64_at0, key)))
            return ImportedMeeting{true, *found};

        Meeting meeting = bundle.meeting;
        // An id carried in the bundle could belong to a different meeting in this database, so it
        // is dropped and a new one is assigned.
        meeting.id.reset();
        // Clip paths are checked before the first insert, against the folder the meeting is about
        // to be stored with. One bad clip refuses the whole bundle.
        for (const auto& s : bundle.speakers) {
            if (s.clip_path) BRUND_TRY(check_clip_path(meeting.recording_path, *s.clip_path));
        }
        const auto id = BRUND_TRY(insert_meeting_row(c, meeting, key));
        for (const auto& s : bundle.segments) BRUND_TRY(insert_segment_row(c, s, id));
        for (const auto& s : bundle.speakers) {
            // The person link is stored as NULL: an imported speaker keeps label, name and clip
            // but is tied to no person in this database.
            BRUND_TRY(
                execute(c,
                        "INSERT INTO speakers (meeting_id, label, display_name, person_id, clip_path) VALUES "
                        "(?, ?, ?, ?, ?)",
                        id, s.label, s.display_name, sq::Null{}, s.clip_path));
        }
        // Segments may use labels the bundle lists no speaker for. The set makes one call per
        // distinct label, so segments labelled A, B, A lead to two. This comes after the bundle's
        // own speakers, whose rows carry the name and clip.
        std::set<std::string> labels;
        for (const auto& s : bundle.segments) labels.insert(s.speaker_label);
        for (const auto& label : labels) BRUND_TRY(ensure_speaker_row(c, id, label));
        if (bundle.summary) BRUND_TRY(insert_summary_row(c, *bundle.summary, id));
        for (const auto& item : bundle.action_items) BRUND_TRY(insert_action_item_row(c, item, id));
        // Uses the same folder as the meeting row, so a bundle with screenshots but no
        // recording_path fails here, while one without screenshots passes.
        BRUND_TRY(insert_screenshot_rows(c, id, meeting.recording_path, bundle.screenshots));
        return ImportedMeeting{false, id};
    });
}

StorageResult<ImportedMeeting> import_meeting_bundle(const Database& db, const MeetingBundle& bundle) {
    const std::string key = normalize_uuid(bundle.uuid);
    const bool canonical = brund::is_canonical_uuid(bundle.uuid);
    auto inserted = insert_meeting_bundle(db, canonical, key, bundle);
    // A clash on the uuid column means the meeting is already there, so it is answered like a
    // duplicate found by the lookup: true with the existing id. Other errors go back unchanged,
    // and so does the clash itself if the second lookup finds nothing.
    if (inserted || !is_unique_violation_on(inserted.error(), "meetings.uuid")) return inserted;
    auto found = find_meeting_by_uuid(db, key);
    if (!found) return std::unexpected(std::move(found).error());
    if (!*found) return inserted;
    return ImportedMeeting{true, **found};
}

// The extended code separates a UNIQUE failure from other constraint failures, such as a primary
// key clash. The column is known only from SQLite's message, "UNIQUE constraint failed:
// meetings.uuid", so `column` must be given as table.column.
bool is_unique_violation_on(const StorageError& error, std::string_view column) {
    const auto* e = error.sqlite_error() ? error.sqlite_error()->get_if<sq::Error::Sqlite>() : nullptr;
    if (!e || e->extended_code != SQLITE_CONSTRAINT_UNIQUE || !e->message) return false;
    return brund::ascii_lower(*e->message).find(brund::ascii_lower(column)) != std::string::npos;
}

// ---- identity --------------------------------------------------------------------------------

StorageResult<std::string> ensure_meeting_uuid(const Database& db, std::int64_t meeting_id) {
    return db.write_transaction([&](Connection& c) -> StorageResult<std::string> {
        const auto row = BRUND_TRY(
            query_optional(c, "SELECT uuid FROM meetings WHERE id = ?", optional_text_at0, meeting_id));
        // A uuid handed out for a row that does not exist would be stored nowhere.
        if (!row)
            return std::unexpected(StorageError::record_not_found("meetings", std::to_string(meeting_id)));
        // NULL and empty text both count as having no uuid and get a fresh one below. An existing
        // value is kept but rewritten in normalised form when it differs, so the caller receives
        // exactly what the row now holds.
        if (*row && !(*row)->empty()) {
            const std::string key = normalize_uuid(**row);
            if (key != **row)
                BRUND_TRY(execute(c, "UPDATE meetings SET uuid = ? WHERE id = ?", key, meeting_id));
            return key;
        }
        std::string fresh = brund::new_uuid_v4();
        BRUND_TRY(execute(c, "UPDATE meetings SET uuid = ? WHERE id = ?", fresh, meeting_id));
        return fresh;
    });
}

// ---- deletion --------------------------------------------------------------------------------

bool recording_folder_shared(std::span<const std::string> paths, const fs::path& target) {
    for (const auto& p : paths) {
        if (same_path(canonicalize_path(p), target)) return true;
    }
    return false;
}

// Deletes the row and reports which folder it used and whether another meeting uses the same one.
// An unknown id is not an error: nothing is deleted and the result carries no path.
StorageResult<DeletedMeetingFolder> delete_meeting_record(const Database& db, std::int64_t meeting_id) {
    return db.write_transaction([&](Connection& c) -> StorageResult<DeletedMeetingFolder> {
        DeletedMeetingFolder out;
        // The path has to be read before the DELETE, as it is gone with the row. The other
        // meetings are read in the same transaction, so `shared` fits the state in which the row
        // was removed.
        const auto row = BRUND_TRY(query_optional(c, "SELECT recording_path FROM meetings WHERE id = ?",
                                                  optional_text_at0, meeting_id));
        if (row && *row && !(*row)->empty()) {
            out.recording_path = **row;
            const auto target = canonicalize_path(**row);
            const auto others = BRUND_TRY(query_list(
                c, "SELECT recording_path FROM meetings WHERE recording_path IS NOT NULL AND id <> ?",
                [](const sq::Row& r) { return r.get_text(0); }, meeting_id));
            out.shared = recording_folder_shared(others, target);
        }
        BRUND_TRY(execute(c, "DELETE FROM meetings WHERE id = ?", meeting_id));
        return out;
    });
}

namespace {

// Accepts one uuid, or two joined by a dash: 36 + 1 + 36 = 73 characters, with the dash at index
// 36 and the second uuid from 37. In the pair the first must also be in normalised form already.
bool is_meeting_folder_rest(std::string_view rest) {
    if (brund::is_canonical_uuid(rest)) return true;
    if (rest.size() != 73 || rest[36] != '-') return false;
    const auto first = rest.substr(0, 36);
    return brund::is_canonical_uuid(first) && normalize_uuid(first) == first &&
           brund::is_canonical_uuid(rest.substr(37));
}

// Decides whether a folder may be deleted by its name alone: "rec-" or "note-" followed by nothing
// but the uuid part. A single uuid gives 40 or 41 characters in total; a name such as "rec-old" is
// refused and the folder stays.
bool is_meeting_folder_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name == "/" || !brund::is_utf8(name) ||
        name.size() < 4) {
        return false;
    }
    std::string_view rest;
    if (name.starts_with("rec-")) {
        rest = std::string_view(name).substr(4);
    } else if (name.size() >= 5 && name.starts_with("note-")) {
        rest = std::string_view(name).substr(5);
    } else {
        return false;
    }
    return is_meeting_folder_rest(rest);
}

}  // namespace

// The folder is removed only if the record named one, no other meeting uses it, a media root is
// set, it sits directly in that root and its name has the expected form. If one of these fails,
// the call still succeeds and leaves the folder alone.
StorageResult<void> delete_meeting_with_media(const RepositoryContext& context, std::int64_t meeting_id) {
    const auto deleted = BRUND_TRY(delete_meeting_record(context.database, meeting_id));
    if (!deleted.recording_path || deleted.shared || !context.media_root) return {};
    const fs::path folder = canonicalize_path(*deleted.recording_path);
    const fs::path root = canonicalize_path(*context.media_root);
    if (!same_path(parent_or_self(folder), root)) return {};
    if (!is_meeting_folder_name(folder.filename().string())) return {};
    std::error_code ec;
    if (!fs::exists(fs::status(folder, ec))) return {};
    // The canonical folder is what was checked, so that is what goes; a link
    // replacing it meanwhile is removed itself, never followed.
    fs::remove_all(folder, ec);
    // The record is already gone at this point, so a failed removal is logged and not returned; an
    // error would suggest that the meeting still exists. Part of the folder may remain.
    if (ec) spdlog::error("Deleting media folder failed for meeting {}: {}", meeting_id, ec.message());
    return {};
}

// ---- meeting fields ---------------------------------------------------------------------------

namespace {

// Arguments are bound in the order of the placeholders, so in the setters below the meeting id
// comes after the new values. An UPDATE that matches no row is no error in SQLite, and the result
// carries no count, so an unknown meeting id goes unnoticed.
template <typename... Args>
StorageResult<void> write_one(const Database& db, std::string_view sql, const Args&... args) {
    return db.write_transaction([&](Connection& c) { return execute(c, sql, args...); });
}

}  // namespace

StorageResult<void> set_meeting_status(const Database& db, std::int64_t meeting_id, MeetingStatus status) {
    return write_one(db, "UPDATE meetings SET status = ? WHERE id = ?", to_text(status), meeting_id);
}

StorageResult<void> set_recording_path(const Database& db, std::int64_t meeting_id,
                                       const std::optional<std::string>& path) {
    return write_one(db, "UPDATE meetings SET recording_path = ? WHERE id = ?", path, meeting_id);
}

// The fraction takes the shortest of three widths that loses nothing: 250,000,000 ns gives ".250",
// 250,000 ns gives ".000250", 1,500 ns gives ".000001500", and zero gives no fraction. The offset
// is fixed text, as the input is already UTC.
std::string format_meeting_end(brund::UtcTime time) {
    const auto civil = brund::to_civil(time);
    std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", civil.year, civil.month, civil.day,
                                  civil.hour, civil.minute, civil.second);
    const auto nanos = civil.nanos;
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            out += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            out += fmt::format(".{:06}", nanos / 1'000);
        } else {
            out += fmt::format(".{:09}", nanos);
        }
    }
    return out + "+00:00";
}

// The duration is stored as given and not worked out from started_at, so the caller must pass an
// end and a duration that agree.
StorageResult<void> set_meeting_end(const Database& db, std::int64_t meeting_id, brund::UtcTime end,
                                    std::int64_t duration_seconds) {
    return write_one(db, "UPDATE meetings SET ended_at = ?, duration_seconds = ? WHERE id = ?",
                     format_meeting_end(end), duration_seconds, meeting_id);
}

StorageResult<void> set_meeting_title(const Database& db, std::int64_t meeting_id, std::string_view title) {
    return write_one(db, "UPDATE meetings SET title = ? WHERE id = ?", title, meeting_id);
}

// Replaces all three columns on each call. To change only the stage, the caller must pass the
// current engine and error again, or they are overwritten with what it passes.
StorageResult<void> set_processing_state(const Database& db, std::int64_t meeting_id,
                                         std::optional<ProcessingStage> stage,
                                         const std::optional<std::string>& engine,
                                         const std::optional<std::string>& error) {
    return write_one(
        db,
        "UPDATE meetings SET processing_stage = ?, attempted_transcription_engine = ?, processing_error = ? "
        "WHERE id = ?",
        stage_text(stage), engine, error, meeting_id);
}

StorageResult<void> set_seeded_speaker_names(const Database& db, std::int64_t meeting_id,
                                             const std::vector<std::string>& names) {
    // Encoding comes before the transaction, so names that cannot be encoded cost no write lock
    // and leave the old value in place.
    const auto text = BRUND_TRY(encode_string_list(names));
    return write_one(db, "UPDATE meetings SET seeded_speaker_names = ? WHERE id = ?", text, meeting_id);
}

StorageResult<void> set_title_and_attendees(const Database& db, std::int64_t meeting_id,
                                            std::string_view title,
                                            const std::vector<std::string>& attendees) {
    const auto text = BRUND_TRY(encode_string_list(attendees));
    return write_one(db, "UPDATE meetings SET title = ?, attendees = ? WHERE id = ?", title, text,
                     meeting_id);
}

// The test for NULL is part of the UPDATE, so a language set in the meantime is never overwritten,
// which a separate read and write could do. The result does not tell whether the value was taken.
StorageResult<void> set_meeting_language_if_unset(const Database& db, std::int64_t meeting_id,
                                                  std::string_view language) {
    return write_one(db, "UPDATE meetings SET language = ? WHERE id = ? AND language IS NULL", language,
                     meeting_id);
}

// Overwrites whatever is there.
StorageResult<void> set_meeting_language_row(const Database& db, std::int64_t meeting_id,
                                             const std::optional<std::string>& language) {
    return write_one(db, "UPDATE meetings SET language = ? WHERE id = ?", language, meeting_id);
}

// Takes every row in 'processing', whatever its age, so a job still running would be marked as
// failed too. Call it only when no processing is under way. Returns the number of rows changed.
StorageResult<std::int64_t> mark_stale_processing_as_failed(const Database& db) {
    return db.write_transaction([&](Connection& c) {
        return execute_counted(c, "UPDATE meetings SET status = 'failed' WHERE status = 'processing'");
    });
}

// Must run before mark_stale_processing_as_failed: that call moves the rows out of 'processing',
// and this one would then match none. An error already recorded is kept, since it says more than
// the general reason.
StorageResult<std::int64_t> note_interrupted_processing(const Database& db, std::string_view reason) {
    return db.write_transaction([&](Connection& c) {
        return execute_counted(c,
                               "UPDATE meetings SET processing_error = ? WHERE status = 'processing' AND "
                               "processing_error IS NULL",
                               reason);
    });
}

// Only finished deliveries go; one with another status stays however old it is. `cutoff` is bound
// as text, so it must be written in the same format as created_at for the comparison to follow
// time. A row dated exactly at the cutoff is kept.
StorageResult<std::int64_t> prune_webhook_deliveries(const Database& db, std::string_view cutoff) {
    return db.write_transaction([&](Connection& c) {
        return execute_counted(
            c, "DELETE FROM webhook_deliveries WHERE status IN ('delivered', 'failed') AND created_at < ?",
            cutoff);
    });
}

}  // namespace norv
