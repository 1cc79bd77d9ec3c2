/*
 * Catches up summaries for meetings whose processing got as far as the summary and stopped there
 * without an error. One pass checks that the configured AI backend can be used, picks the waiting
 * meetings newest first and queues one job for each. A job holds its meeting's claim and guard
 * until it ends, runs the summary stage against a possible shutdown, and then writes either the
 * ready or the failed state to the database. The live stage display is cleared after those writes,
 * followed by a refresh of the meeting list.
 */
#include "norv-app/processing/waiting_summaries.h"

#include <algorithm>

#include "norv-app/processing/naming.h"
#include "norv-app/processing/queue.h"
#include "norv-app/processing/quit_resume.h"
#include "norv-app/processing/run.h"
#include "norv-app/processing/summary_stage.h"
#include "norv-app/state/ai_services.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-app/state/processing_claim.h"
#include "norv-app/state/services.h"
#include "norv-app/state/snapshot.h"
#include "norv-app/state/status.h"
#include "norv-asr/speech_shutdown.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {

namespace {

// An empty outer result from the lookup counts as waiting too, not just a missing summary. A
// meeting with a processing error does not qualify, so a summary that failed once is not picked up
// again here.
bool waits_for_summary(const Database& db, const Meeting& meeting) {
    if (!meeting.id || meeting.kind != MeetingKind::Meeting || meeting.status != MeetingStatus::Ready ||
        meeting.processing_stage != ProcessingStage::Summarizing || meeting.processing_error) {
        return false;
    }
    auto summary = fetch_latest_summary(db, *meeting.id);
    return !summary || !*summary;
}

// The settings, the backend and the template are read when the job starts,
// not when it was queued.
brund::Task<void> waiting_summary_job(std::shared_ptr<AppState> state, std::int64_t meeting_id,
                                      ProcessingMeetingClaim claim, PendingProcessingGuard guard) {
    auto read = [db = state->db, meeting_id] { return fetch_meeting(db, meeting_id); };
    auto meeting_read = co_await brund::spawn_blocking(std::move(read));
    // Three layers are checked before use: the blocking task's own result, the database read, and
    // the meeting, which may be gone by the time the queued job runs.
    if (!meeting_read || !*meeting_read || !**meeting_read) co_return;
    const Meeting meeting = std::move(***meeting_read);

    SummaryStageInput input;
    input.meeting_id = meeting_id;
    input.settings = state->current_settings();
    input.config = summary_backend_config(*state);
    input.summary_template = template_by_id(*state, meeting.template_id);
    input.attendees = meeting.attendees;
    show_processing_stage(*state, meeting_id, stage_text::summarizing);

    // A quit does not wait for the AI: the meeting is left to resume at the
    // next start, and nothing more is written.
    auto raced =
        co_await state->speech_shutdown().unless_shutdown(summary_and_names_stage(state, std::move(input)));
    // An empty outer result means the shutdown won the race; a Quit error means the stage itself
    // stopped for it. Both leave the meeting retryable instead of failed.
    if (!raced || (!*raced && raced->error().kind == ProcessingErrorKind::Quit)) {
        mark_processing_retryable(*state, meeting_id);
        clear_processing_stage(*state);
        co_return;
    }
    const ProcessingResult<void> stage = std::move(*raced);
    // Both calls to set_processing_state below take an engine, so the one already recorded is
    // handed back to them.
    const std::optional<std::string> engine = meeting.attempted_transcription_engine;
    std::optional<std::string> failure;
    if (!stage) failure = stage.error().message;
    // Captures copies, because the database work runs on a blocking thread and not in the
    // coroutine.
    auto finish = [state, meeting_id, engine, failure] {
        if (!failure) {
            log_if_failed(*state, fmt::format("ready status of meeting {}", meeting_id),
                          set_meeting_status(state->db, meeting_id, MeetingStatus::Ready));
            log_if_failed(*state, fmt::format("cleared stage of meeting {}", meeting_id),
                          set_processing_state(state->db, meeting_id, std::nullopt, engine, std::nullopt));
            publish_meeting_to_suite(*state, meeting_id, true);
            notify_meeting_processed(*state, meeting_id, ProcessedNotice::Ready);
        } else {
            state->log_error("Meeting " + std::to_string(meeting_id) +
                             " waiting summary failed: " + *failure);
            log_if_failed(*state, fmt::format("failed status of meeting {}", meeting_id),
                          set_meeting_status(state->db, meeting_id, MeetingStatus::Failed));
            // The stage stays at Summarizing and the error is stored beside it, which shows where
            // the processing broke off.
            log_if_failed(
                *state, fmt::format("failed state of meeting {}", meeting_id),
                set_processing_state(state->db, meeting_id, ProcessingStage::Summarizing, engine, *failure));
        }
    };
    (void)co_await brund::spawn_blocking(std::move(finish));
    clear_processing_stage(*state);
    refresh_meetings(*state);
    emit_meeting_changed(*state, meeting_id);
    (void)claim;
    (void)guard;
}

}  // namespace

void catch_up_waiting_summaries(const std::shared_ptr<AppState>& state) {
    const ai::AiBackendConfig config = summary_backend_config(*state);
    if (summary_waits_for_builtin_model(config, state->env)) return;
    // A value from validate is the reason the backend cannot be used, so a set result ends the
    // pass.
    if (state->ai.validate(config)) return;
    auto meetings = fetch_meetings(state->db);
    if (!meetings) return;
    // The pointers refer into the fetched list, which must stay unchanged until the loop is done.
    std::vector<const Meeting*> newest_first;
    for (const auto& meeting : *meetings) newest_first.push_back(&meeting);
    std::stable_sort(newest_first.begin(), newest_first.end(),
                     [](const Meeting* a, const Meeting* b) { return a->started_at > b->started_at; });
    for (const Meeting* meeting : newest_first) {
        if (!waits_for_summary(state->db, *meeting)) continue;
        // The claim comes before any write, so a meeting that is already being processed elsewhere
        // is skipped untouched.
        auto claim = take_processing_meeting(state, *meeting->id);
        if (!claim) continue;
        state->log_info("Meeting " + std::to_string(*meeting->id) + ": catching up the waiting summary");
        // Leaving Ready before the job is spawned keeps a second pass from matching this meeting
        // in waits_for_summary while the job is still queued.
        log_if_failed(*state, fmt::format("processing status of meeting {}", *meeting->id),
                      set_meeting_status(state->db, *meeting->id, MeetingStatus::Processing));
        auto guard = claim_pending_processing(state, *meeting->id);
        spawn_processing_job(state, "waiting_summary",
                             waiting_summary_job(state, *meeting->id, std::move(*claim), std::move(guard)));
    }
    refresh_meetings(*state);
}

}  // namespace norv
