/*
 * Writes what was gathered beside a recording into the database as rows of its meeting:
 * screenshots, staged context items, one late context entry, and a note about missing system
 * audio. Screenshots and staged items are found through the meeting's folder. The functions differ
 * in how failure travels: the first shows it to the user and carries on, the second hands back a
 * localized message, and the third logs it and returns false.
 */
#include "norv-app/processing/meeting_context.h"

#include <fmt/format.h>

#include <algorithm>

#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/status.h"
#include "norv-core/screenshots.h"
#include "norv-storage/repo_context.h"

namespace norv {

// The two halves are independent: a failure to save screenshots is reported and the staged context
// is still imported.
void save_meeting_context_and_screenshots(AppState& state, std::int64_t meeting_id,
                                          const std::filesystem::path& folder) {
    const auto listed = list_meeting_screenshots(folder);
    if (!listed.empty()) {
        std::vector<ScreenshotFile> files;
        files.reserve(listed.size());
        for (const auto& shot : listed) files.push_back(ScreenshotFile{shot.path, shot.offset_ms});
        auto added = add_screenshots(state.db, meeting_id, files);
        if (!added)
            report_user_error(state, localize_storage_error("Could not save screenshots: %@", added.error()));
    }
    auto imported = import_staged_context_items(state.db, meeting_id, folder);
    if (!imported)
        report_user_error(state,
                          localize_storage_error("Could not save meeting context: %@", imported.error()));
}

std::expected<void, std::string> attach_context_to_finished_meeting(AppState& state,
                                                                    const FinishedMeeting& meeting,
                                                                    const context::Entry& entry) {
    // The new entry is stored first, then whatever is still staged in the folder. If the second
    // step fails the caller gets an error although the entry itself has already been written.
    const MeetingContextItem item = context_entry_to_item(entry, meeting.id);
    if (auto stored = upsert_context_items(state.db, meeting.id, std::span(&item, 1)); !stored)
        return std::unexpected(localize_storage_error("Could not add meeting context: %@", stored.error()));
    if (auto imported = import_staged_context_items(state.db, meeting.id, meeting.folder); !imported)
        return std::unexpected(localize_storage_error("Could not add meeting context: %@", imported.error()));
    return {};
}

bool warn_missing_system_audio(AppState& state, std::int64_t meeting_id,
                               std::span<const std::string> warnings) {
    // True here means there was nothing to save; false is kept for a note that was needed but
    // could not be stored.
    if (std::find(warnings.begin(), warnings.end(), missing_system_audio_warning) == warnings.end())
        return true;
    MeetingContextItem note;
    note.meeting_id = meeting_id;
    note.kind = ContextItemKind::Text;
    note.timestamp_ms = 0;
    // The fixed source and external_id give this note the same identity on every call for a
    // meeting, and timestamp 0 places it at the start.
    note.source = "norv";
    note.external_id = "system-silence";
    note.text = localize(missing_system_audio_warning);
    auto stored = upsert_context_items(state.db, meeting_id, std::span<const MeetingContextItem>(&note, 1));
    if (!stored) {
        state.log_warn(fmt::format("Meeting {}: the recording note could not be saved: {}", meeting_id,
                                   stored.error().message()));
        return false;
    }
    return true;
}

}  // namespace norv
