/*
 * Runs a call meeting through transcription and summary again, either from the audio tracks in its
 * folder or by importing its hand-off once more. The request function chooses the way, claims the
 * meeting and spawns a job; the job awaits retranscribe_call and reports how it ended. Database
 * and file work inside that coroutine goes through spawn_blocking, between the awaited
 * transcription and summary. Success writes the result package again and sends out notices, while
 * a failure is stored with the stage it happened in.
 */
#include "norv-app/processing/call_retranscribe.h"

#include <functional>

#include "norv-ai/context_blocks.h"
#include "norv-app/processing/call_handoff.h"
#include "norv-app/processing/call_handoff_record.h"
#include "norv-app/processing/call_import.h"
#include "norv-app/processing/call_jobs.h"
#include "norv-app/processing/call_result.h"
#include "norv-app/processing/call_tracks.h"
#include "norv-app/processing/queue.h"
#include "norv-app/processing/run.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-app/state/processing_claim.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

// A quit is stored as a meeting run's quit is, so the next start resumes it.
ProcessingResult<void> fail_retranscription(const Database& db, CallImportHost& host, std::int64_t meeting_id,
                                            const StagedError& error) {
    const bool quit = error.error.kind == ProcessingErrorKind::Quit;
    mark_call_failed(db, host, meeting_id, error.stage,
                     quit ? localize(quit_during_processing_text) : error.error.message);
    // The original error goes back with its kind unchanged, so the job can still tell a quit from
    // a failure after the stored text was swapped.
    return std::unexpected(error.error);
}

// Parameters are taken by value because the coroutine frame outlives the request that spawned it.
// The frame keeps the state, and with it the database, alive, and holds the guard until the job is
// over.
brund::Task<void> call_retranscribe_job(std::shared_ptr<AppState> state, std::shared_ptr<CallSuite> suite,
                                        ProcessingMeetingClaim claim, PendingProcessingGuard guard,
                                        std::int64_t meeting_id,
                                        std::optional<TranscriptionEngineSetting> engine, RetryMode mode) {
    auto host = make_call_import_host(state, std::move(suite), engine);
    // Stays empty if an exception cuts the run short, which separates an abnormal end from an
    // error that was returned.
    std::optional<ProcessingResult<void>> done;
    std::string failure;
    // Catching here lets the claim release, the stage clearing and the refresh below run after an
    // exception too.
    try {
        done = co_await retranscribe_call(state->db, *host, meeting_id, mode);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // The claim is given back and the stage cleared before refresh_meetings, so the refresh runs
    // when the job no longer holds the meeting.
    claim.release();
    clear_processing_stage(*state);
    const std::string call = "call " + std::to_string(meeting_id);
    if (!done) {
        state->log_error(call + ": the job ended abnormally: " + failure);
    } else if (!*done && done->error().kind == ProcessingErrorKind::Quit) {
        state->log_info(call + ": transcribing again stopped — norv is quitting");
    } else if (!*done) {
        state->log_error(call + ": transcribing again from its tracks failed");
    } else {
        state->log_info(call + ": transcribed again from its tracks");
    }
    refresh_meetings(*state);
    (void)guard;
}

}  // namespace

// A true result guarantees an id and a non-empty uuid, which the callers dereference without
// another check; the uuid serves as the call id.
bool is_call_meeting(const Meeting& meeting) {
    return meeting.id && meeting.app_source == quav_app_source && meeting.uuid && !meeting.uuid->empty();
}

// Success means the request was dealt with, not that a job started: if claim_call yields no claim,
// nothing is spawned and the result is still success. A null suite or an absent manifest is an
// error.
ProcessingResult<void> reimport_call_handoff(const std::shared_ptr<AppState>& state,
                                             const std::shared_ptr<CallSuite>& suite,
                                             const std::string& call_id) {
    if (suite && handoff_manifest_exists(suite->container(), call_id)) {
        if (auto claim = claim_call(state, call_id)) spawn_call_import_job(state, suite, std::move(*claim));
        return {};
    }
    return processing_failure(
        localize("The hand-off of this call is no longer available, so it cannot be imported again."));
}

// A Retry prefers a new import while the manifest exists, and also falls back to it when there are
// no tracks. With tracks and no manifest it transcribes from the tracks. In another mode the
// manifest plays no part: tracks are transcribed, and without them the request is declined.
CallRetranscribeResult request_call_retranscribe(const std::shared_ptr<AppState>& state,
                                                 const std::shared_ptr<CallSuite>& suite,
                                                 const Meeting& meeting,
                                                 std::optional<TranscriptionEngineSetting> engine,
                                                 RetryMode mode) {
    if (!is_call_meeting(meeting)) return CallRetranscribeDeclined{};
    const std::string& call_id = *meeting.uuid;
    const auto reimport = [&]() -> CallRetranscribeResult {
        auto queued = reimport_call_handoff(state, suite, call_id);
        if (!queued) return queued.error();
        return CallRetranscribeHandled{};
    };
    const bool manifest_present = suite && handoff_manifest_exists(suite->container(), call_id);
    // Without a recording path there is no folder to look for tracks in, so only a new import is
    // left.
    if (!meeting.recording_path) {
        if (mode == RetryMode::Retry) return reimport();
        return CallRetranscribeDeclined{};
    }
    const auto tracks = call_tracks_list(*meeting.recording_path);
    if (mode == RetryMode::Retry && (tracks.empty() || manifest_present)) return reimport();
    if (tracks.empty()) return CallRetranscribeDeclined{};

    const std::int64_t meeting_id = *meeting.id;
    auto claim = take_processing_meeting(state, meeting_id);
    // Somebody else holds the meeting. The request counts as handled, and neither its status nor
    // the queue is touched.
    if (!claim) return CallRetranscribeHandled{};
    // Set before the refresh and the spawn, so the list can show the meeting as processing before
    // the job runs. A failed write is logged and does not stop the job.
    log_if_failed(*state, fmt::format("processing status of call meeting {}", meeting_id),
                  set_meeting_status(state->db, meeting_id, MeetingStatus::Processing));
    refresh_meetings(*state);
    auto guard = claim_pending_processing(state, meeting_id);
    spawn_processing_job(
        state, "call_retranscribe",
        call_retranscribe_job(state, suite, std::move(*claim), std::move(guard), meeting_id, engine, mode));
    return CallRetranscribeHandled{};
}

namespace {

// What the blocking first part read: the tracks and names, or the failure.
struct RetranscribeStart {
    // When set, the run is over and retranscribe_call returns this value without using the other
    // fields.
    std::optional<ProcessingResult<void>> ended;
    Meeting meeting;
    std::vector<CallTrack> tracks;
    std::vector<std::pair<std::string, std::string>> names;
    bool reuse = false;
};

// Runs as blocking work. A failed read or an absent meeting is only returned, while missing tracks
// also mark the meeting as failed through fail_retranscription.
RetranscribeStart start_retranscribe(const Database& db, CallImportHost& host, std::int64_t meeting_id,
                                     RetryMode mode) {
    RetranscribeStart start;
    auto read = fetch_meeting(db, meeting_id);
    if (!read) {
        start.ended = processing_failure(read.error().message());
        return start;
    }
    if (!*read) {
        start.ended = processing_failure(localize("This meeting no longer exists."));
        return start;
    }
    start.meeting = std::move(**read);
    // Listed afresh, since the folder may have changed between the request and the start of the
    // job.
    if (start.meeting.recording_path) start.tracks = call_tracks_list(*start.meeting.recording_path);
    if (start.tracks.empty()) {
        start.ended =
            fail_retranscription(db, host, meeting_id,
                                 {{ProcessingErrorKind::Failed,
                                   localize("The recording for this meeting is no longer available.")},
                                  ProcessingStage::Transcribing});
        return start;
    }
    // Read before the transcript is replaced; transcribe_call_audio sets these names again by
    // label afterwards. If the read fails, the list stays empty and the run goes on.
    if (auto speakers = fetch_speakers(db, meeting_id)) {
        for (const auto& speaker : *speakers) start.names.emplace_back(speaker.label, speaker.display_name);
    }
    // Only a Retry may skip transcription; another mode transcribes again even when a usable
    // transcript is stored.
    start.reuse = mode == RetryMode::Retry && transcript_is_reusable(db, meeting_id);
    return start;
}

// Runs once the meeting is marked ready, so a package that cannot be written is logged and does
// not turn the run into a failure. Passing true for `again` gets past the marker of the first
// delivery.
void finish_retranscribe(const Database& db, CallImportHost& host, const Meeting& meeting) {
    const std::int64_t meeting_id = *meeting.id;
    if (is_call_meeting(meeting)) {
        if (auto written = write_call_result_package(db, host, meeting_id, *meeting.uuid, true); !written) {
            host.log_error(
                "call " + std::to_string(meeting_id) +
                ": the result package for quav could not be written again: " + written.error().message);
        }
    }
    (void)host.publish_meeting(meeting_id);
    // The result of publishing is dropped above, so the webhook and the change notice go out
    // either way.
    host.emit_webhook(meeting_id);
    host.meeting_changed(meeting_id);
}

}  // namespace

// The caller must keep the database and the host alive until the task completes, because the frame
// holds only references to them.
brund::Task<ProcessingResult<void>> retranscribe_call(const Database& db, CallImportHost& host,
                                                      std::int64_t meeting_id, RetryMode mode) {
    auto starting = [&db, &host, meeting_id, mode] { return start_retranscribe(db, host, meeting_id, mode); };
    RetranscribeStart start = blocking_value(co_await brund::spawn_blocking(std::move(starting)));
    if (start.ended) co_return std::move(*start.ended);
    const TrackTranscriber transcribe = [&host](std::int64_t id, const fs::path& track,
                                                std::span<const CallTrackTranscript> references) {
        return host.transcribe(id, track, references);
    };
    // Errors from transcription and from the summary meet in this one variable, so both are stored
    // by the same block below.
    std::optional<StagedError> failure;
    auto done = co_await transcribe_call_audio(db, host, transcribe, meeting_id, start.tracks, start.names,
                                               start.reuse);
    if (!done) failure = std::move(done.error());
    if (!failure) {
        auto reading = [&db, meeting_id] {
            std::vector<MeetingContextItem> items;
            // A failed read leaves the list empty, and the summary is then made without context
            // items.
            if (auto stored = fetch_context_items(db, meeting_id)) items = std::move(*stored);
            return ai::meeting_context_items_block(items).value_or("");
        };
        const std::string context = blocking_value(co_await brund::spawn_blocking(std::move(reading)));
        auto ready = co_await summarize_and_mark_call_ready(db, host, meeting_id, context);
        if (!ready) failure = std::move(ready.error());
    }
    if (failure) {
        // Capturing locals by reference works because this coroutine stays suspended, with its
        // frame intact, until the blocking work has returned.
        auto failing = [&db, &host, meeting_id, &failure] {
            return fail_retranscription(db, host, meeting_id, *failure);
        };
        co_return blocking_value(co_await brund::spawn_blocking(std::move(failing)));
    }
    auto finishing = [&db, &host, &start] { finish_retranscribe(db, host, start.meeting); };
    blocking_value(co_await brund::spawn_blocking(std::move(finishing)));
    co_return ProcessingResult<void>();
}

}  // namespace norv
