/*
 * Delivers the result package of a call meeting into that call's hand-off folder and records the
 * delivery in the meeting's own folder. The package is built under a part name, renamed to its
 * final name, announced with an event, and then noted by a marker file. This order lets a later
 * call see how far an earlier one came: a marker means it was delivered, while a package without a
 * marker still needs its event and marker.
 */
#include "norv-app/processing/call_result.h"

#include <cstdio>
#include <system_error>

#include "brund-support/atomic_file.h"
#include "norv-app/processing/call_import_host.h"
#include "norv-app/processing/package_export.h"
#include "norv-app/state/localize.h"
#include "norv-export/file_names.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view part_name = "meeting.norv.part";

// Earlier attempts' part files and the package writer's own temporaries.
void remove_leftovers(CallImportHost& host, const fs::path& folder) {
    // Gives ".meeting.norv.part-", so ".meeting.norv.part-7" is removed as well as
    // "meeting.norv.part" itself, while other names in the folder stay.
    const std::string prefix = "." + std::string(part_name) + "-";
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        if (name != part_name && !name.starts_with(prefix)) continue;
        std::error_code removed;
        // is_directory follows links, so the second test sends a link to a folder to fs::remove,
        // which deletes the link and leaves its target alone.
        if (it->is_directory(removed) && !it->is_symlink(removed)) {
            fs::remove_all(it->path(), removed);
        } else {
            fs::remove(it->path(), removed);
        }
        if (removed) host.log_warn("call result: a leftover could not be removed: " + removed.message());
    }
}

// The marker holds the current time as text, but write_call_result_package tests only whether the
// file exists.
ProcessingResult<void> write_marker(CallImportHost& host, const fs::path& marker) {
    auto written =
        brund::overwrite_file(marker, brund::format_rfc3339(host.now()), brund::FileAccess::OwnerOnly);
    if (!written) return processing_failure(written.error().message());
    return {};
}

}  // namespace

// Needs a stored meeting with a recording path and a known hand-off folder; without them it fails
// before it writes anything. With a marker present, only `again` leads to a new package.
ProcessingResult<ResultPackageOutcome> write_call_result_package(const Database& db, CallImportHost& host,
                                                                 std::int64_t meeting_id,
                                                                 std::string_view call_id, bool again) {
    auto read = fetch_meeting(db, meeting_id);
    if (!read) return processing_failure(read.error().message());
    if (!*read) return processing_failure(localize("This meeting no longer exists."));
    const Meeting& meeting = **read;
    if (!meeting.recording_path) return processing_failure("the call has no meeting folder");
    const fs::path media(*meeting.recording_path);
    auto handoff = host.find_handoff_folder(call_id);
    if (!handoff) return processing_failure("the shared container is not available");

    const fs::path marker = media / call_result_marker_name;
    const fs::path target = *handoff / call_result_package_name;
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link under the marker's name counts
    // as a marker.
    const bool marker_was_present = fs::exists(fs::symlink_status(marker, ec));
    if (marker_was_present) {
        // A rebuild needs the hand-off folder to exist still; once it is gone it is not created
        // again here.
        if (!again || !fs::is_directory(*handoff, ec)) return ResultPackageOutcome::AlreadyDelivered;
    } else if (fs::exists(fs::symlink_status(target, ec))) {
        // An earlier attempt renamed its package but stopped before the event.
        if (auto published = host.publish_call_processed(call_id); !published)
            return std::unexpected(published.error());
        // Written only after the event went out: if publishing fails, no marker exists and the
        // next call comes through this branch again.
        if (auto marked = write_marker(host, marker); !marked) return std::unexpected(marked.error());
        return ResultPackageOutcome::AlreadyPresent;
    } else {
        fs::create_directories(*handoff, ec);
        if (ec) return processing_failure(ec.message());
    }

    remove_leftovers(host, *handoff);
    const fs::path part = *handoff / part_name;
    // A package names its meeting by uuid; a call meeting stored without one
    // gets it now, as an export from the dialog does.
    if (auto identity = ensure_meeting_uuid(db, meeting_id); !identity)
        return processing_failure(identity.error().message());
    // Loaded after the uuid is ensured, so the exported copy can carry it. The removals below
    // change this copy only, not the database.
    auto full = load_meeting_full(db, meeting_id);
    if (!full) return std::unexpected(std::move(full.error()));
    full->action_items.clear();
    full->screenshots.clear();
    // quav gets back what it handed over, and nothing else of the meeting.
    std::erase_if(full->context_items, [](const MeetingContextItem& item) { return item.source != "quav"; });
    std::string folder_name = sanitize_file_name(full->meeting.title) + ".norv";
    // The name must be exactly one path component; a title that gives none or several falls back
    // to a fixed name.
    if (auto parts = safe_relative_path(folder_name); !parts || parts->size() != 1)
        folder_name = "meeting.norv";
    if (auto exported = package_export(*full, media, part, folder_name, {}); !exported)
        return processing_failure(package_error_message(exported.error()));
    // Both names are in the same folder, so the finished package appears under its final name in
    // one step. If this fails, the part file stays until the next attempt's remove_leftovers.
    if (std::rename(part.c_str(), target.c_str()) != 0) {
        return processing_failure("rename " + part.string() + ": " + std::generic_category().message(errno));
    }
    if (auto published = host.publish_call_processed(call_id); !published)
        return std::unexpected(published.error());
    // A rebuild keeps the marker that was already there.
    if (!marker_was_present) {
        if (auto marked = write_marker(host, marker); !marked) return std::unexpected(marked.error());
    }
    return ResultPackageOutcome::Written;
}

}  // namespace norv
