/*
 * Carries meeting processing across a quit and the next start. On the way out it waits for running
 * jobs, turns meetings still in processing into failed rows that can be retried, and stores a
 * recording that got no processing. At the next start resume_interrupted_processing takes up
 * recovered recording folders, sweeps the recordings directory, retries meetings whose stored
 * error is the quit text, and puts summaries that lacked a built-in model back to waiting. The two
 * runs share no memory: the stored status, stage and error text decide what is resumed, so a
 * change to one of those writes must fit the matching test at the start.
 */
#include "norv-app/processing/quit_resume.h"

#include <algorithm>
#include <thread>

#include "brund-ai/error.h"
#include "norv-app/processing/meeting_context.h"
#include "norv-app/processing/queue.h"
#include "norv-app/processing/recorded_meeting.h"
#include "norv-app/processing/reprocess.h"
#include "norv-app/processing/waiting_summaries.h"
#include "norv-app/state/ai_services.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/cleanup_mode.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/log_if_failed.h"
#include "norv-app/state/quit.h"
#include "norv-app/state/snapshot.h"
#include "norv-audio/sweep.h"
#include "norv-storage/repo_context.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {

namespace {

// Bounds how late wait_for_processing_idle notices that the work has ended.
constexpr std::chrono::milliseconds idle_poll{10};

// The chat models the program ships; a summary that failed for one of them
// waits for its download instead of failing for good.
constexpr std::string_view builtin_chat_models[] = {"qwen3.5-2b-q4", "qwen3.5-4b-q4"};

}  // namespace

std::vector<std::int64_t> processing_meeting_ids(AppState& state) {
    return pending_processing_ids(state);
}

// Idle means two things at once: no meeting is pending and the processing lock is free, because an
// empty list says nothing about a job that still holds the lock. The probe is given up on return,
// so true describes that moment and does not keep new jobs from starting.
bool wait_for_processing_idle(AppState& state, std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (processing_meeting_ids(state).empty()) {
            if (auto probe = state.processing_lock.try_lock(); probe.owns()) return true;
        }
        const auto now = std::chrono::steady_clock::now();
        // The deadline is tested after the look, so a timeout of zero still gets one chance to
        // report idle.
        if (now >= deadline) return false;
        // sleep_for resumes after a signal for the rest of the pause.
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(idle_poll, deadline - now));
    }
}

// Keeps the stage and engine the run had reached, because a retry of a meeting at Summarizing
// skips the transcription. If the row cannot be read, the stage falls back to Transcribing and a
// retry does the whole work.
void mark_processing_retryable(AppState& state, std::int64_t meeting_id) {
    std::optional<ProcessingStage> stage;
    std::optional<std::string> engine;
    if (auto meeting = fetch_meeting(state.db, meeting_id); meeting && *meeting) {
        stage = (*meeting)->processing_stage;
        engine = (*meeting)->attempted_transcription_engine;
    }
    // Each write is tried even if the other fails. The resume at the next start needs both: status
    // Failed and this error text.
    log_if_failed(state, fmt::format("retryable status of meeting {}", meeting_id),
                  set_meeting_status(state.db, meeting_id, MeetingStatus::Failed));
    log_if_failed(state, fmt::format("retryable state of meeting {}", meeting_id),
                  set_processing_state(state.db, meeting_id, stage.value_or(ProcessingStage::Transcribing),
                                       engine, localize(quit_text::interrupted_run)));
    state.log_info("Meeting " + std::to_string(meeting_id) +
                   ": processing interrupted by quit — saved as retryable");
}

std::vector<std::int64_t> mark_unfinished_on_quit(AppState& state) {
    std::vector<std::int64_t> marked;
    for (std::int64_t id : processing_meeting_ids(state)) {
        auto meeting = fetch_meeting(state.db, id);
        // A job may have stored its own end since the ids were listed, so the row is read again
        // and a meeting that is no longer Processing keeps its result.
        if (!meeting || !*meeting || (*meeting)->status != MeetingStatus::Processing) continue;
        mark_processing_retryable(state, id);
        marked.push_back(id);
    }
    return marked;
}

// Goes by the stored status alone and does not ask which meetings are pending, so a meeting with a
// live job would be marked too. It therefore belongs before any job of this run starts. Returns
// how many rows changed to Failed.
std::int64_t mark_ended_processing(AppState& state) {
    auto meetings = fetch_meetings(state.db);
    if (!meetings) {
        state.log_error("marking interrupted meetings failed: " + meetings.error().message());
        return 0;
    }
    std::int64_t count = 0;
    for (const Meeting& meeting : *meetings) {
        if (!meeting.id || meeting.status != MeetingStatus::Processing) continue;
        if (!set_meeting_status(state.db, *meeting.id, MeetingStatus::Failed)) continue;
        ++count;
        // A text that is already there is kept. If a quit stored the interrupted text but failed
        // to store the status, the row becomes Failed here with that text intact, and the resume
        // still recognises it.
        if (meeting.processing_error) continue;
        log_if_failed(
            state, fmt::format("ended-run state of meeting {}", *meeting.id),
            set_processing_state(state.db, *meeting.id, meeting.processing_stage,
                                 meeting.attempted_transcription_engine, localize(quit_text::ended_run)));
    }
    return count;
}

std::int64_t requeue_builtin_model_waiters(AppState& state) {
    auto meetings = fetch_meetings(state.db);
    if (!meetings) return 0;
    return requeue_builtin_model_waiters(state, *meetings);
}

// Moves matching meetings from Failed to Ready with stage Summarizing and no error, which is the
// state a run leaves behind when its summary waits for the model. Returns the number of meetings
// moved.
std::int64_t requeue_builtin_model_waiters(AppState& state, std::span<const Meeting> meetings) {
    std::vector<std::string> texts;
    for (std::string_view model : builtin_chat_models) {
        // The stored error is compared as a whole string, so this wording has to equal what the
        // failed summary step stored, down to the suffix.
        texts.push_back(brund::ai::ai_error_message(brund::ai::AiError::model_unavailable(
            std::string(model) + ": download or repair the model in Settings")));
    }
    std::int64_t count = 0;
    for (const Meeting& meeting : meetings) {
        if (!meeting.id || meeting.kind != MeetingKind::Meeting || meeting.status != MeetingStatus::Failed ||
            meeting.processing_stage != ProcessingStage::Summarizing || !meeting.processing_error ||
            std::find(texts.begin(), texts.end(), *meeting.processing_error) == texts.end()) {
            continue;
        }
        auto segments = fetch_segments(state.db, *meeting.id);
        // Without a saved transcript there is nothing to summarise, so the meeting stays failed. A
        // failed read counts the same.
        if (!segments || segments->empty()) continue;
        if (auto summary = fetch_latest_summary(state.db, *meeting.id); summary && *summary) continue;
        // The error is cleared before the status changes, so a meeting does not turn Ready with
        // the old error still attached. If this write fails, the row stays as it was and can match
        // again later.
        if (!set_processing_state(state.db, *meeting.id, ProcessingStage::Summarizing,
                                  meeting.attempted_transcription_engine, std::nullopt)) {
            continue;
        }
        if (set_meeting_status(state.db, *meeting.id, MeetingStatus::Ready)) ++count;
    }
    if (count > 0) {
        state.log_info(std::to_string(count) +
                       " meeting(s) that failed for the missing built-in model now wait for it");
    }
    return count;
}

// Stores the recording without starting any work on it. Failing to create the row or to mark it is
// returned to the caller; the later steps are extras whose failure does not undo the saved
// meeting.
ProcessingResult<std::int64_t> save_unprocessed_on_quit(AppState& state, const FinishedRecording& recording,
                                                        const std::optional<MeetingAppRef>& app,
                                                        const AppSettings& settings) {
    const Meeting meeting = meeting_from_recording(state, recording, app, settings);
    auto id = create_meeting(state.db, meeting);
    if (!id) return processing_failure(id.error().message());
    // meeting_from_recording builds a Ready row. Left that way, a recording that was not
    // transcribed would look finished.
    if (auto failed = set_meeting_status(state.db, *id, MeetingStatus::Failed); !failed) {
        return processing_failure(failed.error().message());
    }
    log_if_failed(state, fmt::format("quit state of meeting {}", *id),
                  set_processing_state(state.db, *id, ProcessingStage::Transcribing,
                                       std::string(json_name(settings.transcription_engine)),
                                       localize(quit_text::recording_saved)));
    save_meeting_context_and_screenshots(state, *id, recording.folder);
    warn_missing_system_audio(state, *id, recording.warnings);
    log_if_failed(state, fmt::format("uuid of meeting {}", *id), ensure_meeting_uuid(state.db, *id));
    return *id;
}

FinishedRecording recording_from_recovered(const RecoveredRecording& recovered) {
    FinishedRecording recording;
    recording.folder = recovered.folder;
    recording.mic_track_path = recovered.me_path;
    recording.system_track_path = recovered.others_path;
    recording.inter_track_offset_ms = recovered.inter_track_offset_ms;
    recording.started_at = recovered.started_at;
    recording.ended_at = recovered.ended_at;
    // Whole seconds, rounded down: from 100.8 s to 103.2 s gives 103 - 100 - 1 = 2, since the
    // smaller nanosecond part takes one second back. An end at or before the start gives 0.
    recording.duration_seconds = recovered.ended_at > recovered.started_at
                                     ? recovered.ended_at.seconds - recovered.started_at.seconds -
                                           (recovered.ended_at.nanos < recovered.started_at.nanos ? 1 : 0)
                                     : 0;
    recording.has_system_audio = recovered.others_path.has_value();
    return recording;
}

std::optional<MeetingAppRef> app_from_recovered(const RecoveredRecording& recovered) {
    if (!recovered.app_bundle_id) return std::nullopt;
    // The bundle id stands in for a missing title, so the display name that starts the meeting
    // title is still filled.
    return MeetingAppRef{*recovered.app_bundle_id, recovered.title.value_or(*recovered.app_bundle_id)};
}

// Recovered folders are queued first, and then the steps for meetings already stored run from a
// single list. If that list cannot be read, those steps are skipped, while the recovered
// recordings and the waiting summaries are still handled.
void resume_interrupted_processing(const std::shared_ptr<AppState>& state) {
    const auto recordings = state->folders.recordings_dir();
    // The audio layer logs how many it found.
    const auto recovered = recover_orphans(state->env, recordings);
    const AppSettings settings = state->current_settings();
    for (const auto& orphan : recovered) {
        for (const auto& note : orphan.notes) state->log_error("WAV repair: " + note);
        // The save finds a meeting already stored for the folder (saved at
        // quit) and processes that one instead of adding a second.
        spawn_processing_job(state, "resume_recording",
                             save_recorded_meeting(state, recording_from_recovered(orphan),
                                                   app_from_recovered(orphan), settings, DedupeByFolder::On));
    }

    // One read of the list serves every step below: with thousands of
    // meetings each read is a noticeable part of the start, and none of the
    // steps changes what the others look at (folder, status, error text).
    const auto meetings = fetch_meetings(state->db);
    // The sweep needs the folders that belong to meetings. With an unreadable list `known` would
    // be empty and no folder would count as owned, so no sweep runs then.
    if (meetings) {
        std::vector<std::filesystem::path> known;
        for (const auto& meeting : *meetings) {
            if (!meeting.id || !meeting.recording_path) continue;
            known.emplace_back(*meeting.recording_path);
            std::error_code ec;
            // The error_code form returns false instead of throwing, so one unreadable folder does
            // not stop the start.
            if (std::filesystem::exists(known.back() / ".context-items.json", ec)) {
                log_if_failed(*state, fmt::format("staged context items of meeting {}", *meeting.id),
                              import_staged_context_items(state->db, *meeting.id, known.back()));
            }
        }
        // Until the cleanups are armed the sweep runs as a dry run; its report is recorded in
        // either mode.
        const auto report = recording_sweep(state->env, recordings, known, std::chrono::seconds(900),
                                            cleanups_armed() ? SweepMode::Real : SweepMode::DryRun);
        record_quit_cleanup_dry_run(state->env, state->folders.config_dir, report);
    }

    // The stored text was localized by the run that quit, so every variant is compared and not
    // just the wording in use now.
    const auto texts = text_variants(quit_text::interrupted_run);
    if (meetings) {
        for (const auto& meeting : *meetings) {
            if (!meeting.id || meeting.status != MeetingStatus::Failed || !meeting.processing_error ||
                std::find(texts.begin(), texts.end(), *meeting.processing_error) == texts.end()) {
                continue;
            }
            const std::string id = std::to_string(*meeting.id);
            // No engine is passed, so the current setting applies. Retry mode lets a meeting that
            // had reached the summary go on from there, and a refusal is logged without holding up
            // the other meetings.
            if (auto retried = retry_meeting_processing(state, *meeting.id, std::nullopt, RetryMode::Retry)) {
                state->log_info("Resuming processing of meeting " + id + " (interrupted by quit)");
            } else {
                state->log_error("Meeting " + id +
                                 " interrupted by quit cannot resume: " + retried.error().message);
            }
        }
    }

    // Requeued meetings are put in place before the catch-up looks for waiting summaries, and the
    // list is refreshed only if at least one of them changed.
    if (meetings && requeue_builtin_model_waiters(*state, *meetings) > 0) refresh_meetings(*state);
    catch_up_waiting_summaries(state);
}

// True means the quit work is done and the exit may go ahead. False means a quit has just been
// requested, so the caller has to hold the exit back and ask again later.
bool quit_on_exit_request(const std::shared_ptr<AppState>& state) {
    if (state->quit.done()) return true;
    request_quit(state, QuitReason{QuitReasonKind::ExitRequest});
    return false;
}

}  // namespace norv
