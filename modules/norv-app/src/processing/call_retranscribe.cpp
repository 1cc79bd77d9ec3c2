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

ProcessingResult<void> fail(const Database& db, CallImportHost& host, std::int64_t meeting_id,
                            const StagedError& error) {
    log_if_failed(host, fmt::format("failed status of call meeting {}", meeting_id),
                  set_meeting_status(db, meeting_id, MeetingStatus::Failed));
    log_if_failed(host, fmt::format("failed state of call meeting {}", meeting_id),
                  set_processing_state(db, meeting_id, error.stage, std::nullopt, error.text));
    host.meeting_changed(meeting_id);
    return processing_failure(error.text);
}

ProcessingResult<void> retranscribe_blocking(std::shared_ptr<AppState> state,
                                             std::shared_ptr<CallSuite> suite, std::int64_t meeting_id,
                                             std::optional<TranscriptionEngineSetting> engine,
                                             RetryMode mode) {
    auto host = make_call_import_host(state, std::move(suite), engine);
    return retranscribe_call(state->db, *host, meeting_id, mode);
}

brund::Task<void> call_retranscribe_job(std::shared_ptr<AppState> state, std::shared_ptr<CallSuite> suite,
                                        ProcessingMeetingClaim claim, PendingProcessingGuard guard,
                                        std::int64_t meeting_id,
                                        std::optional<TranscriptionEngineSetting> engine, RetryMode mode) {
    auto work = std::bind(retranscribe_blocking, state, std::move(suite), meeting_id, engine, mode);
    auto done = co_await brund::spawn_blocking(std::move(work));
    claim.release();
    clear_processing_stage(*state);
    const std::string call = "call " + std::to_string(meeting_id);
    if (!done) {
        state->log_error(call + ": the job ended abnormally: " + done.error().description());
    } else if (!*done) {
        state->log_error(call + ": transcribing again from its tracks failed");
    } else {
        state->log_info(call + ": transcribed again from its tracks");
    }
    refresh_meetings(*state);
    (void)guard;
}

}  // namespace

bool is_call_meeting(const Meeting& meeting) {
    return meeting.id && meeting.app_source == quav_app_source && meeting.uuid && !meeting.uuid->empty();
}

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
    if (!meeting.recording_path) {
        if (mode == RetryMode::Retry) return reimport();
        return CallRetranscribeDeclined{};
    }
    const auto tracks = stored_call_tracks(*meeting.recording_path);
    if (mode == RetryMode::Retry && (tracks.empty() || manifest_present)) return reimport();
    if (tracks.empty()) return CallRetranscribeDeclined{};

    const std::int64_t meeting_id = *meeting.id;
    auto claim = take_processing_meeting(state, meeting_id);
    if (!claim) return CallRetranscribeHandled{};
    log_if_failed(*state, fmt::format("processing status of call meeting {}", meeting_id),
                  set_meeting_status(state->db, meeting_id, MeetingStatus::Processing));
    refresh_meetings(*state);
    auto guard = claim_pending_processing(state, meeting_id);
    spawn_processing_job(
        state, "call_retranscribe",
        call_retranscribe_job(state, suite, std::move(*claim), std::move(guard), meeting_id, engine, mode));
    return CallRetranscribeHandled{};
}

ProcessingResult<void> retranscribe_call(const Database& db, CallImportHost& host, std::int64_t meeting_id,
                                         RetryMode mode) {
    auto read = fetch_meeting(db, meeting_id);
    if (!read) return processing_failure(read.error().message());
    if (!*read) return processing_failure(localize("This meeting no longer exists."));
    const Meeting meeting = std::move(**read);
    const auto tracks =
        meeting.recording_path ? stored_call_tracks(*meeting.recording_path) : std::vector<CallTrack>{};
    if (tracks.empty()) {
        return fail(db, host, meeting_id,
                    {localize("The recording for this meeting is no longer available."),
                     ProcessingStage::Transcribing});
    }
    std::vector<std::pair<std::string, std::string>> names;
    if (auto speakers = fetch_speakers(db, meeting_id)) {
        for (const auto& speaker : *speakers) names.emplace_back(speaker.label, speaker.display_name);
    }
    const bool reuse = mode == RetryMode::Retry && transcript_is_reusable(db, meeting_id);
    const TrackTranscriber transcribe = [&host](std::int64_t id, const fs::path& track,
                                                std::span<const CallTrackTranscript> references) {
        return host.transcribe(id, track, references);
    };
    if (auto done = transcribe_call_audio(db, host, transcribe, meeting_id, tracks, names, reuse); !done) {
        return fail(db, host, meeting_id, done.error());
    }
    std::vector<MeetingContextItem> items;
    if (auto stored = fetch_context_items(db, meeting_id)) items = std::move(*stored);
    const std::string context = ai::meeting_context_items_block(items).value_or("");
    if (auto summary = host.summarize(meeting_id, context); !summary) {
        return fail(db, host, meeting_id, {summary.error(), ProcessingStage::Summarizing});
    }
    if (auto ready = mark_call_ready(db, host, meeting_id); !ready)
        return fail(db, host, meeting_id, ready.error());

    if (is_call_meeting(meeting)) {
        if (auto written = write_call_result_package(db, host, meeting_id, *meeting.uuid, true); !written) {
            host.log_error("call " + std::to_string(meeting_id) +
                           ": the result package for quav could not be written again: " + written.error());
        }
    }
    (void)host.publish_meeting(meeting_id);
    host.emit_webhook(meeting_id);
    host.meeting_changed(meeting_id);
    return {};
}

}  // namespace norv
