/*
 * Runs processing jobs one after another and reports their stage to the interface. A spawned job
 * waits for the shared processing lock, runs its body and logs any exception, so one failed job
 * does not block the next. Separate claims track which meetings have work pending, and the status
 * helpers write the stage text and then emit a snapshot.
 */
#include "norv-app/processing/queue.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>

#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/status.h"
#include "norv-asr/transcription_progress.h"

namespace norv {

void PendingProcessingRelease::operator()() const {
    state->drop_pending_processing(meeting_id);
}

// The claim is added before the guard exists, and the guard carries the release that drops it
// again for the same meeting. The shared pointer keeps the state alive until then.
PendingProcessingGuard claim_pending_processing(const std::shared_ptr<AppState>& state,
                                                std::int64_t meeting_id) {
    state->add_pending_processing(meeting_id);
    return PendingProcessingGuard({state, meeting_id});
}

std::size_t pending_processing_count(AppState& state, std::int64_t meeting_id) {
    return state.pending_processing_count(meeting_id);
}

namespace {

// Takes its arguments by value because the coroutine outlives the call that spawned it.
brund::Task<void> run_processing_job(std::shared_ptr<AppState> state, std::string name,
                                     brund::Task<void> body) {
    auto lock = co_await state->processing_lock.lock();
    std::string failure;
    try {
        co_await std::move(body);
    } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty()) failure = "unknown error";
    } catch (...) {
        failure = "unknown error";
    }
    // Released before logging so that the next job can start at once; it is reached after
    // exceptions too, since both handlers fall through to here.
    lock.release();
    if (!failure.empty()) state->log_error("processing job " + name + " failed: " + failure);
}

}  // namespace

void spawn_processing_job(const std::shared_ptr<AppState>& state, std::string_view name,
                          brund::Task<void> body) {
    // The name is copied into a string, as the caller's view may be gone by the time the job runs.
    asio::co_spawn(state->job_executor, run_processing_job(state, std::string(name), std::move(body)),
                   asio::detached);
}

std::string localized_phase_text(TranscriptionPhase phase, bool two_tracks) {
    return localize(transcription_phase_text(phase, two_tracks));
}

PhaseSink processing_status_closure(const std::shared_ptr<AppState>& state) {
    return [state](TranscriptionPhase phase, float) {
        // Both the download and the engine-ready phase show as loading the model; every other
        // phase shows as transcribing. The fraction is ignored.
        const bool loading =
            phase == TranscriptionPhase::ModelDownload || phase == TranscriptionPhase::EngineReady;
        std::string text = localize(loading ? stage_text::loading_model : stage_text::transcribing);
        // A snapshot is sent only if the stage text changed, which keeps frequent progress calls
        // from flooding the interface.
        if (set_processing_stage(*state, std::move(text))) emit_snapshot(*state);
    };
}

// Expects text that is already localized and stores it as it is.
void set_naming_status(AppState& state, std::int64_t meeting_id, std::string_view text) {
    set_processing_meeting(state, meeting_id, std::string(text));
    emit_snapshot(state);
}

// Unlike the naming variant, this one localizes the text itself, so it must be given the
// untranslated form.
void show_processing_stage(AppState& state, std::int64_t meeting_id, std::string_view text) {
    set_processing_meeting(state, meeting_id, localize(text));
    emit_snapshot(state);
}

}  // namespace norv
