/*
 * Puts a stored meeting or note through processing again from the audio in its folder.
 * retry_meeting_processing reads the row, gives the call path the first chance to take over,
 * claims the meeting, finds the audio, marks the row as processing and spawns a job that owns the
 * claim. The checks that can refuse come before the status change, so a refusal leaves the row as
 * it was. A return without an error means that the request was taken or is already under way; how
 * the work ends is stored later by the job.
 */
#include "norv-app/processing/reprocess.h"

#include <system_error>

#include "norv-app/processing/audio_import.h"
#include "norv-app/processing/call_retranscribe.h"
#include "norv-app/processing/queue.h"
#include "norv-app/processing/run.h"
#include "norv-app/state/ai_services.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-app/state/processing_claim.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-core/media_layout.h"
#include "norv-storage/repository.h"

namespace norv {
namespace fs = std::filesystem;

namespace {

// The error_code form turns a missing or unreadable path into false instead of an exception.
bool holds_regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Holds copies made at the time of the request, so the job does not depend on the caller's
// objects. Edits to the title or attendees while it waits in the queue do not reach it.
struct ReprocessJob {
    fs::path audio;
    AppSettings settings;
    Template summary_template;
    std::string title;
    std::vector<std::string> attendees;
    std::optional<fs::path> system_track;
    std::int64_t meeting_id = 0;
    bool summary_only = false;
};

// The claim and the guard are the job's own: both end with its frame.
brund::Task<void> reprocess_meeting_job(std::shared_ptr<AppState> state, ReprocessJob job,
                                        ProcessingMeetingClaim claim, PendingProcessingGuard guard) {
    show_processing_stage(*state, job.meeting_id, stage_text::transcribing);
    // A summary-only retry passes through here too, because the run derives the meeting folder
    // from the path of its mic track.
    auto audio = co_await import_audio_to_meeting(job.audio, state, job.meeting_id);
    if (!audio) co_return;
    MeetingRun run;
    run.meeting_id = job.meeting_id;
    run.mic_track = *audio;
    run.system_track = job.system_track;
    run.settings = std::move(job.settings);
    run.summary_template = std::move(job.summary_template);
    run.attendees = std::move(job.attendees);
    run.title_is_automatic = job.title.find(" · ") != std::string::npos;
    run.summary_only = job.summary_only;
    co_await run_meeting_processing(state, std::move(run));
    (void)claim;
    (void)guard;
}

brund::Task<void> retry_quick_note_job(std::shared_ptr<AppState> state, QuickNoteProcessor processor,
                                       fs::path note, AppSettings settings, std::int64_t meeting_id,
                                       ProcessingMeetingClaim claim, PendingProcessingGuard guard) {
    co_await processor(std::move(note), std::move(settings), state, meeting_id, false);
    (void)claim;
    (void)guard;
}

}  // namespace

// `engine` replaces the configured engine for this job alone. `mode` decides whether a summary
// that had failed may go on from the saved transcript or the whole work is repeated.
ProcessingResult<void> retry_meeting_processing(const std::shared_ptr<AppState>& state,
                                                std::int64_t meeting_id,
                                                std::optional<TranscriptionEngineSetting> engine,
                                                RetryMode mode, const QuickNoteProcessor& note_processor,
                                                const std::shared_ptr<CallSuite>& calls) {
    auto read = fetch_meeting(state->db, meeting_id);
    if (!read) return processing_failure(read.error().message());
    if (!*read) return processing_failure(localize("This meeting no longer exists."));
    const Meeting meeting = std::move(**read);

    // Asked before the recording path is checked and before the claim, so a call can be taken over
    // even if the row has no recording path. An answer that is neither handled nor an error goes
    // on below.
    auto offered = request_call_retranscribe(state, calls, meeting, engine, mode);
    if (std::holds_alternative<CallRetranscribeHandled>(offered)) return {};
    if (auto* error = std::get_if<ProcessingError>(&offered)) return std::unexpected(std::move(*error));

    if (!meeting.recording_path) {
        return processing_failure(localize(mode == RetryMode::Retry
                                               ? "No recording available to retry this meeting."
                                               : "No recording available to regenerate this meeting."));
    }
    // Both modes claim: a regenerate that did not would let a second request
    // queue the meeting again, and its end would free another job's claim.
    auto claim = take_processing_meeting(state, meeting_id);
    // Another job already holds the meeting. That counts as success, so a second click does not
    // show an error.
    if (!claim) return {};

    AppSettings settings = state->current_settings();
    if (engine) settings.transcription_engine = *engine;
    // The meeting's own language wins over the current setting, even when the meeting has none
    // stored.
    settings.language = meeting.language;
    const fs::path folder(*meeting.recording_path);

    if (meeting.kind == MeetingKind::Note) {
        const fs::path note = folder / "note.wav";
        // Leaving here drops the claim with this frame, so a later request can try again.
        if (!holds_regular_file(note)) {
            return processing_failure(localize("The recording for this note is no longer available."));
        }
        log_if_failed(*state, fmt::format("processing status of note {}", meeting_id),
                      set_meeting_status(state->db, meeting_id, MeetingStatus::Processing));
        refresh_meetings(*state);
        auto guard = claim_pending_processing(state, meeting_id);
        spawn_processing_job(state, "retry_quick_note",
                             retry_quick_note_job(state, note_processor, note, std::move(settings),
                                                  meeting_id, std::move(*claim), std::move(guard)));
        return {};
    }

    std::optional<fs::path> audio = resolve_track_path(folder, MeetingTrack::Me);
    // The microphone track comes first; a meeting made from an imported file may have just the
    // source file in its folder.
    if (!audio && holds_regular_file(folder / imported_source_name)) audio = folder / imported_source_name;
    if (!audio) return processing_failure(localize("The recording for this meeting is no longer available."));

    log_if_failed(*state, fmt::format("processing status of meeting {}", meeting_id),
                  set_meeting_status(state->db, meeting_id, MeetingStatus::Processing));
    refresh_meetings(*state);
    ReprocessJob job;
    job.audio = *audio;
    // May be empty, in which case the run works from one track.
    job.system_track = resolve_track_path(folder, MeetingTrack::Others);
    job.summary_template = template_by_id(*state, meeting.template_id);
    job.title = meeting.title;
    job.attendees = meeting.attendees;
    job.meeting_id = meeting_id;
    // Retry at Summarizing repeats just the summary. Retry at Transcribing, or the other mode at
    // any stage, starts again from the audio.
    job.summary_only = mode == RetryMode::Retry && meeting.processing_stage == ProcessingStage::Summarizing;
    job.settings = std::move(settings);
    auto guard = claim_pending_processing(state, meeting_id);
    // Claim and guard move into the job here, so they last until the work ends and not until this
    // function returns.
    spawn_processing_job(state, "reprocess_meeting",
                         reprocess_meeting_job(state, std::move(job), std::move(*claim), std::move(guard)));
    return {};
}

}  // namespace norv
