// The processing queue: every long piece of work on a meeting (saving and
// processing a recording, re-processing, imports, waiting summaries, speaker
// recomputation, quick notes, call imports) is a job that first takes the
// state's processing_lock, so jobs run one at a time in the order they were
// spawned. The pending-processing registry says which meetings still have
// claimed work queued or running.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "brund-support/runtime.h"
#include "norv-app/state/scoped_claim.h"
#include "norv-asr/segments.h"
#include "norv-asr/track_transcription.h"

namespace norv {

class AppState;

// The stage texts a run shows, before translation.
namespace stage_text {
inline constexpr std::string_view transcribing = "Transcribing…";
inline constexpr std::string_view summarizing = "Summarizing…";
inline constexpr std::string_view naming = "Naming meeting…";
inline constexpr std::string_view loading_model = "Loading transcription model…";
}  // namespace stage_text

// One claimed job for a meeting. Move-only; dropping it releases the claim,
// so the claim ends with the job whatever way the job ends.
struct PendingProcessingRelease {
    std::shared_ptr<AppState> state;
    std::int64_t meeting_id = 0;
    void operator()() const;
};
using PendingProcessingGuard = ScopedClaim<PendingProcessingRelease>;

// Registers one more pending job for the meeting. Call it before spawning
// the job, and move the guard into the job's body.
PendingProcessingGuard claim_pending_processing(const std::shared_ptr<AppState>& state,
                                                std::int64_t meeting_id);

// Number of claimed jobs for the meeting (0 when none).
std::size_t pending_processing_count(AppState& state, std::int64_t meeting_id);

// Spawns `body` as a detached job: it waits for processing_lock behind the
// jobs spawned before it, runs, and releases the lock; then the body's frame
// (with whatever it was given, a PendingProcessingGuard among them) is gone.
// An exception escaping the body is logged and frees the lock all the same.
// Never waits and never reports; the body reports its own failures.
// `name` is for the log only.
void spawn_processing_job(const std::shared_ptr<AppState>& state, std::string_view name,
                          brund::Task<void> body);

// The status text of a transcription phase, localized.
std::string localized_phase_text(TranscriptionPhase phase, bool two_tracks);

// The status callback of a quick note's transcription: phases 0 and 1 show
// "Loading transcription model…", later ones "Transcribing…"; the snapshot is
// emitted only when the text changed.
PhaseSink processing_status_closure(const std::shared_ptr<AppState>& state);

// Sets the stage text and the processing meeting, then emits the snapshot.
void set_naming_status(AppState& state, std::int64_t meeting_id, std::string_view text);

// The same for any stage of a run: the localized `text` with the meeting.
void show_processing_stage(AppState& state, std::int64_t meeting_id, std::string_view text);

}  // namespace norv
