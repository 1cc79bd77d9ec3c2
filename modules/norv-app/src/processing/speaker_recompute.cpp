/*
 * Accepts or refuses a request to separate a meeting's speakers again, and starts the background
 * job that does it. The meeting and its remote track are checked first, so a refusal leaves no new
 * people and no changed status behind. After that the chosen people are gathered with their
 * voiceprints, the meeting is marked as processing and the job is spawned. A success result
 * therefore means only that the job was started; its own failures are reported later.
 */
#include "norv-app/processing/speaker_recompute.h"

#include <set>

#include "brund-support/text.h"
#include "norv-app/processing/queue.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-app/state/snapshot.h"
#include "norv-asr/model_catalog.h"
#include "norv-core/media_layout.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_people.h"
#include "norv-storage/repo_read.h"
#include "processing/speaker_recompute_job.h"

namespace norv {
namespace fs = std::filesystem;

// A normal run passes without a look at the disk. In the other variants both the segmentation and
// the embedding model must be installed, as one alone is not enough to separate speakers.
ProcessingResult<void> speaker_models_available(RunVariant run_variant, const fs::path& models_dir) {
    if (run_variant == RunVariant::Normal) return {};
    const ModelFolders folders(models_dir);
    if (folders.model_is_installed(ModelId::PyannoteSegmentation) &&
        folders.model_is_installed(ModelId::SpeakerEmbedding)) {
        return {};
    }
    return processing_failure(localize(
        "The speaker-separation models are not on this computer, and this test build never downloads models. "
        "The meeting and its recording are kept; recompute the speakers in the regular app."));
}

ProcessingResult<void> start_speaker_recompute(const std::shared_ptr<AppState>& state,
                                               std::int64_t meeting_id,
                                               const std::vector<std::int64_t>& person_ids,
                                               const std::vector<std::string>& new_names) {
    auto meeting = fetch_meeting(state->db, meeting_id);
    if (!meeting) return processing_failure(meeting.error().message());
    // Two layers are unpacked here: the outer one fails on a database error, the inner one is
    // empty when no meeting has this id.
    if (!*meeting) return processing_failure(localize("This meeting no longer exists."));
    std::optional<fs::path> track;
    if ((*meeting)->recording_path)
        track = resolve_track_path(*(*meeting)->recording_path, MeetingTrack::Others);
    if (!track)
        return processing_failure(localize("No recording available — speakers cannot be recomputed."));

    // A set, so that a person who is picked twice, or picked and also typed as a name, counts
    // once: 4, 4, 9 becomes 4, 9.
    std::set<std::int64_t> chosen_ids(person_ids.begin(), person_ids.end());
    for (const auto& name : new_names) {
        const std::string trimmed(brund::trim(name));
        // Names that are empty or only blanks create no person.
        if (trimmed.empty()) continue;
        if (auto id = insert_person(state->db, trimmed)) chosen_ids.insert(*id);
    }
    // The status is the one fetched above, before Processing is written below; the job needs it to
    // put the meeting back when it ends.
    RecomputeJob job{meeting_id, *track, (*meeting)->inter_track_offset_ms, (*meeting)->status, {}};
    if (auto voiceprints = fetch_voice_candidates(state->db)) {
        for (auto& candidate : *voiceprints) {
            // Only people with a stored voice candidate can guide the separation. If 4 and 9 are
            // chosen but candidates exist for 4 and 12, the job gets 4 alone; if none match, it
            // runs without seeds.
            if (chosen_ids.contains(candidate.person_id)) job.chosen.push_back(std::move(candidate));
        }
    }
    log_if_failed(*state, fmt::format("processing status of meeting {}", meeting_id),
                  set_meeting_status(state->db, meeting_id, MeetingStatus::Processing));
    // Comes after the status write, so the refreshed list can show the meeting as processing.
    refresh_meetings(*state);
    spawn_processing_job(state, "speakers_recompute", speakers_recompute(state, std::move(job)));
    return {};
}

}  // namespace norv
