/*
 * Loads a complete meeting from the database, and imports a meeting package into it. An import
 * reads the manifest, looks for the uuid in the database, unpacks into a folder under recordings
 * and then stores the rows. The uuid decides identity: a package whose meeting is already there
 * yields the existing id and false instead of a second copy. Until the rows are stored the
 * unpacked folder belongs to the import, which removes it on failure or when the meeting turns out
 * to exist.
 */
#include "norv-app/processing/package_export.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "brund-support/try.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {

namespace fs = std::filesystem;

// Each fetch must succeed, and the first failure ends the load with its message, so callers never
// get a partly filled meeting.
ProcessingResult<MeetingFull> load_meeting_full(const Database& db, std::int64_t meeting_id) {
    MeetingFull full;
    auto meeting = fetch_meeting(db, meeting_id);
    if (!meeting) return processing_failure(meeting.error().message());
    // Two levels: the outer result tells whether the query worked, the inner one whether a row was
    // found.
    if (!*meeting) return processing_failure(fmt::format("Meeting {} not found.", meeting_id));
    full.meeting = std::move(**meeting);
    auto segments = fetch_segments(db, meeting_id);
    if (!segments) return processing_failure(segments.error().message());
    full.segments = std::move(*segments);
    auto speakers = fetch_speakers(db, meeting_id);
    if (!speakers) return processing_failure(speakers.error().message());
    full.speakers = std::move(*speakers);
    auto summary = fetch_latest_summary(db, meeting_id);
    if (!summary) return processing_failure(summary.error().message());
    full.summary = std::move(*summary);
    auto actions = fetch_action_items(db, meeting_id);
    if (!actions) return processing_failure(actions.error().message());
    full.action_items = std::move(*actions);
    auto context = fetch_context_items(db, meeting_id);
    if (!context) return processing_failure(context.error().message());
    full.context_items = std::move(*context);
    auto screenshots = list_meeting_screenshots(db, meeting_id);
    if (!screenshots) return processing_failure(screenshots.error().message());
    full.screenshots = std::move(*screenshots);
    return full;
}

StorageResult<StoredPackage> import_package_context(const Database& db, const std::string& uuid,
                                                    ImportedMeetingBundle bundle) {
    MeetingBundle stored;
    stored.meeting = std::move(bundle.meeting);
    stored.uuid = uuid;
    stored.summary = std::move(bundle.summary);
    stored.segments = std::move(bundle.segments);
    stored.speakers = std::move(bundle.speakers);
    stored.action_items = std::move(bundle.action_items);
    // Package paths are relative; they are joined to the unpacked folder so that the stored rows
    // point at real files.
    for (const auto& shot : bundle.screenshots)
        stored.screenshots.push_back(ScreenshotFile{bundle.folder / shot.relative_path, shot.timestamp_ms});
    const ImportedMeeting imported = BRUND_TRY(import_meeting_bundle(db, stored));
    // The existing meeting is left as it is: context items from the package are not written, and
    // the caller uses the true flag to discard the unpacked folder.
    if (imported.already_present) return StoredPackage{true, imported.meeting_id};
    // The row id is known only after the insert, so the items are pointed at it now.
    for (auto& item : bundle.context_items) item.meeting_id = imported.meeting_id;
    // Lost context does not undo the import. The meeting is already stored, so the failure is
    // logged and success returned.
    if (auto context = upsert_context_items(db, imported.meeting_id, bundle.context_items); !context)
        spdlog::warn("importing package context failed: {}", context.error().message());
    return StoredPackage{false, imported.meeting_id};
}

PackageResult<PackageImportOutcome> run_package_import(const Database& db, const fs::path& recordings,
                                                       const fs::path& package, const fs::path& temp_folder) {
    const OpenedPackage opened = BRUND_TRY(package_read_manifest(package));
    // Shared by the checks before and after the lock, and turns a storage error into a package
    // error.
    const auto lookup = [&]() -> PackageResult<std::optional<std::int64_t>> {
        auto found = find_meeting_by_uuid(db, opened.meeting_uuid);
        if (!found) return package_failure(PackageErrorKind::Other, found.error().message());
        return *found;
    };
    // A quick answer without waiting for the lock when the meeting is already stored.
    if (auto found = BRUND_TRY(lookup())) return PackageImportOutcome{*found, false};
    // Held to the end of the function, so unpacking and storing for one uuid don't run twice at
    // once through this path.
    const auto held = ImportUuidLock::instance().acquire(opened.meeting_uuid);
    // An import of the same package that finished while this one waited.
    if (auto found = BRUND_TRY(lookup())) return PackageImportOutcome{*found, false};

    ImportedMeetingBundle bundle = BRUND_TRY(package_import(opened, recordings, temp_folder));
    // Copied out before the bundle is moved, because the cleanup below still needs the path.
    const fs::path folder = bundle.folder;
    auto stored = import_package_context(db, opened.meeting_uuid, std::move(bundle));
    if (!stored) {
        // The removal error is dropped so that the storage error, the real cause, reaches the
        // caller.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return package_failure(PackageErrorKind::Other, stored.error().message());
    }
    if (stored->existed) {
        std::error_code removed;
        fs::remove_all(folder, removed);
        // A failed removal is tried once more, but the first error is returned whatever the second
        // try gives.
        if (removed) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            return package_io_failure(brund::IoError::from_error_code(removed, "remove " + folder.string()));
        }
        return PackageImportOutcome{stored->meeting_id, false};
    }
    return PackageImportOutcome{stored->meeting_id, true};
}

}  // namespace norv
