/*
 * Frees disk space by removing old meeting audio according to an age limit and a size limit. The
 * settings become a byte budget, the stored meetings become a list of candidates, and the plan
 * made from both is either swept or, while clean-ups are not armed, only counted and recorded.
 * After a real sweep the database is brought in line with what is left on disk.
 */
#include "norv-app/processing/audio_retention.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "norv-app/state/app_state.h"
#include "norv-app/state/cleanup_mode.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-app/state/snapshot.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {

// Gigabytes are decimal, so 1.5 gives 1,500,000,000 bytes. Zero, negative, infinite and NaN input
// all give 0, which auto_cleanup_audio treats as no size limit.
std::int64_t retention_budget_bytes(double gigabytes) {
    if (!std::isfinite(gigabytes) || gigabytes <= 0) return 0;
    const double bytes = gigabytes * 1e9;
    // 2^63 is exactly representable; anything at or above it saturates.
    if (bytes >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(bytes);
}

RetentionPlan retention_candidates(AppState& state, std::int64_t days, std::int64_t budget_bytes) {
    std::vector<RetentionItem> items;
    // If the meetings cannot be read, the item list passed to the plan stays empty.
    if (auto meetings = fetch_meetings(state.db)) {
        for (const Meeting& meeting : *meetings) {
            if (!meeting.id || !meeting.recording_path) continue;
            // Age counts from the end of the meeting, or from its creation when no end is stored.
            items.push_back(
                {*meeting.id, *meeting.recording_path, meeting.ended_at.value_or(meeting.created_at)});
        }
    }
    return retention_plan(state.env, state.folders.recordings_dir(), items, days, budget_bytes);
}

std::int64_t auto_cleanup_audio(AppState& state) {
    const AppSettings settings = state.current_settings();
    const std::int64_t budget = retention_budget_bytes(settings.audio_max_gigabytes);
    // Clean-up is off only when both limits are; either one alone is enough to go on.
    if (settings.audio_retention_days <= 0 && budget == 0) return 0;

    const RetentionPlan plan = retention_candidates(state, settings.audio_retention_days, budget);
    const auto recordings = state.folders.recordings_dir();
    if (!cleanups_armed()) {
        std::vector<RetentionEntry> would;
        // Entries with an error are left out, so the count and the bytes cover only what the dry
        // run found removable.
        for (auto& entry : retention_sweep_dry_run(recordings, plan.remove, plan.recordings)) {
            if (!entry.error) would.push_back(std::move(entry));
        }
        record_cleanup_dry_run(state.env, state.folders.config_dir, true, would);
        std::uint64_t bytes = 0;
        for (const auto& entry : would) bytes += entry.bytes_freed;
        state.log_info("Auto-cleanup would remove audio for " + std::to_string(would.size()) +
                       " meeting(s) (" + std::to_string(bytes) + " bytes); counting only");
        // Nothing was removed, so the caller gets 0 however many meetings were counted.
        return 0;
    }

    const auto removed = retention_sweep(state.env, recordings, plan.remove, plan.recordings);
    record_cleanup_dry_run(state.env, state.folders.config_dir, false, removed);
    std::int64_t count = 0;
    for (const RetentionEntry& entry : removed) {
        // The audio of a failed entry may still be there, so its stored path must stay.
        if (entry.error) continue;
        // A failed update is found again by the next clean-up, which then has
        // nothing left to remove.
        log_if_failed(state, fmt::format("recording path of meeting {}", entry.meeting_id),
                      set_recording_path(state.db, entry.meeting_id,
                                         entry.folder_kept ? std::optional(entry.folder) : std::nullopt));
        ++count;
    }
    // The sweep has logged the count already.
    if (count > 0) refresh_meetings(state);
    return count;
}

}  // namespace norv
