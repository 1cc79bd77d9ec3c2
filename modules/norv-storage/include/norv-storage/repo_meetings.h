// Creating, importing, identifying and deleting meetings, and the writes of
// single meeting fields.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/time.h"
#include "norv-core/records.h"
#include "norv-storage/database.h"
#include "norv-storage/error.h"
#include "norv-storage/repo_context.h"

namespace norv {

// ---- inserts -----------------------------------------------------------------------------

// The record's uuid is stored lower-cased when canonical, NULL when empty.
StorageResult<std::int64_t> insert_meeting(const Database& db, const Meeting& meeting);
// The meeting of the same kind that already holds `folder` (canonical), or
// the one carrying the record's uuid, or a new row for `folder`.
StorageResult<std::int64_t> insert_meeting_for_folder(const Database& db, const Meeting& meeting,
                                                      const std::filesystem::path& folder);
// insert_meeting without a recording folder, else insert_meeting_for_folder
// with its canonical form.
StorageResult<std::int64_t> create_meeting(const Database& db, const Meeting& meeting);
// The meeting row, its segments and one speaker row per distinct label with
// the label's default name, in one write transaction: readers see all of it
// or nothing. The segments' ids and meeting ids are not used.
StorageResult<std::int64_t> insert_meeting_with_transcript(const Database& db, const Meeting& meeting,
                                                           std::span<const TranscriptSegment> segments);

// ---- import, identity, deletion ------------------------------------------------------------

struct MeetingBundle {
    Meeting meeting;  // id and uuid unused
    std::optional<Summary> summary;
    std::string uuid;
    std::vector<TranscriptSegment> segments;
    std::vector<Speaker> speakers;  // stored without person links
    std::vector<ActionItem> action_items;
    std::vector<ScreenshotFile> screenshots;  // already in the meeting folder
};

struct ImportedMeeting {
    bool already_present = false;
    std::int64_t meeting_id = 0;

    friend bool operator==(const ImportedMeeting&, const ImportedMeeting&) = default;
};

// The meeting carrying the bundle's uuid, or the whole bundle stored in one
// write transaction. A sequence: when that write finds the uuid taken (by
// another writer meanwhile), a second, read transaction finds the meeting
// that holds it. Speaker clip paths must lie inside the meeting's folder.
StorageResult<ImportedMeeting> import_meeting_bundle(const Database& db, const MeetingBundle& bundle);
StorageResult<ImportedMeeting> insert_meeting_bundle(const Database& db, bool canonical,
                                                     const std::string& key, const MeetingBundle& bundle);

// The stored uuid (rewritten lower-case when canonical) or a new random one
// stored on the row. RecordNotFound("meetings", id) when there is no row.
StorageResult<std::string> ensure_meeting_uuid(const Database& db, std::int64_t meeting_id);

struct DeletedMeetingFolder {
    std::optional<std::string> recording_path;  // as stored; none when NULL, empty or no meeting
    bool shared = false;                        // another meeting names the same folder

    friend bool operator==(const DeletedMeetingFolder&, const DeletedMeetingFolder&) = default;
};

StorageResult<DeletedMeetingFolder> delete_meeting_record(const Database& db, std::int64_t meeting_id);

struct RepositoryContext {
    Database database;
    std::optional<std::filesystem::path> media_root;  // where meeting folders are created
};

// Deletes the row, then the meeting folder when it is no other meeting's,
// lies directly inside the media root and is named "rec-<uuid>" or
// "note-<uuid>" (or with a second uuid). A failed removal is logged only.
StorageResult<void> delete_meeting_with_media(const RepositoryContext& context, std::int64_t meeting_id);

// True when any of `paths` canonicalises to `target` (already canonical).
bool recording_folder_shared(std::span<const std::string> paths, const std::filesystem::path& target);

// An SQLite UNIQUE violation whose message names `column`.
bool is_unique_violation_on(const StorageError& error, std::string_view column);

// ---- meeting fields ---------------------------------------------------------------------------

StorageResult<void> set_meeting_status(const Database& db, std::int64_t meeting_id, MeetingStatus status);
StorageResult<void> set_recording_path(const Database& db, std::int64_t meeting_id,
                                       const std::optional<std::string>& path);
// ended_at in the form "%F %T%.f%:z".
StorageResult<void> set_meeting_end(const Database& db, std::int64_t meeting_id, brund::UtcTime end,
                                    std::int64_t duration_seconds);
StorageResult<void> set_meeting_title(const Database& db, std::int64_t meeting_id, std::string_view title);
// Writes stage, engine and error together; absent values clear them.
StorageResult<void> set_processing_state(const Database& db, std::int64_t meeting_id,
                                         std::optional<ProcessingStage> stage,
                                         const std::optional<std::string>& engine,
                                         const std::optional<std::string>& error);
StorageResult<void> set_seeded_speaker_names(const Database& db, std::int64_t meeting_id,
                                             const std::vector<std::string>& names);
StorageResult<void> set_title_and_attendees(const Database& db, std::int64_t meeting_id,
                                            std::string_view title,
                                            const std::vector<std::string>& attendees);
// Keeps a language already stored.
StorageResult<void> set_meeting_language_if_unset(const Database& db, std::int64_t meeting_id,
                                                  std::string_view language);
StorageResult<void> set_meeting_language_row(const Database& db, std::int64_t meeting_id,
                                             const std::optional<std::string>& language);
// Meetings left in "processing" become "failed"; returns how many.
StorageResult<std::int64_t> mark_stale_processing_as_failed(const Database& db);
// Gives every meeting left in "processing" without a processing error
// `reason` as its error, so a retry can tell the user why it stopped; run
// before mark_stale_processing_as_failed. Returns how many.
StorageResult<std::int64_t> note_interrupted_processing(const Database& db, std::string_view reason);
// Delivered and failed deliveries created before `cutoff` (stored time text).
StorageResult<std::int64_t> prune_webhook_deliveries(const Database& db, std::string_view cutoff);

// "%F %T%.f%:z": fraction only when not zero, 3, 6 or 9 digits; "+00:00".
std::string format_meeting_end(brund::UtcTime time);

}  // namespace norv
