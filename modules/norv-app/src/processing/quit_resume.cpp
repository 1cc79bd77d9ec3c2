#include "norv-app/processing/quit_resume.h"

#include <algorithm>
#include <thread>

#include "brund-ai/error.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/quit.h"
#include "norv-storage/repo_meetings.h"
#include "norv-storage/repo_read.h"

namespace norv {

namespace {

constexpr std::chrono::milliseconds idle_poll{10};

// The chat models the program ships; a summary that failed for one of them
// waits for its download instead of failing for good.
constexpr std::string_view builtin_chat_models[] = {"qwen3.5-2b-q4", "qwen3.5-4b-q4"};

}  // namespace

std::vector<std::int64_t> processing_meeting_ids(AppState& state) {
    return pending_processing_ids(state);
}

bool wait_for_processing_idle(AppState& state, std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (processing_meeting_ids(state).empty()) {
            if (auto probe = state.processing_lock.try_lock(); probe.owns()) return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // sleep_for resumes after a signal for the rest of the pause.
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(idle_poll, deadline - now));
    }
}

void mark_processing_retryable(AppState& state, std::int64_t meeting_id) {
    std::optional<ProcessingStage> stage;
    std::optional<std::string> engine;
    if (auto meeting = fetch_meeting(state.db, meeting_id); meeting && *meeting) {
        stage = (*meeting)->processing_stage;
        engine = (*meeting)->attempted_transcription_engine;
    }
    (void)set_meeting_status(state.db, meeting_id, MeetingStatus::Failed);
    (void)set_processing_state(state.db, meeting_id, stage.value_or(ProcessingStage::Transcribing), engine,
                               localize(quit_text::interrupted_run));
    state.log_info("Meeting " + std::to_string(meeting_id) +
                   ": processing interrupted by quit — saved as retryable");
}

std::vector<std::int64_t> mark_unfinished_on_quit(AppState& state) {
    std::vector<std::int64_t> marked;
    for (std::int64_t id : processing_meeting_ids(state)) {
        auto meeting = fetch_meeting(state.db, id);
        if (!meeting || !*meeting || (*meeting)->status != MeetingStatus::Processing) continue;
        mark_processing_retryable(state, id);
        marked.push_back(id);
    }
    return marked;
}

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
        if (meeting.processing_error) continue;
        (void)set_processing_state(state.db, *meeting.id, meeting.processing_stage,
                                   meeting.attempted_transcription_engine, localize(quit_text::ended_run));
    }
    return count;
}

std::int64_t requeue_builtin_model_waiters(AppState& state) {
    std::vector<std::string> texts;
    for (std::string_view model : builtin_chat_models) {
        texts.push_back(brund::ai::ai_error_message(brund::ai::AiError::model_unavailable(
            std::string(model) + ": download or repair the model in Settings")));
    }
    auto meetings = fetch_meetings(state.db);
    if (!meetings) return 0;
    std::int64_t count = 0;
    for (const Meeting& meeting : *meetings) {
        if (!meeting.id || meeting.kind != MeetingKind::Meeting || meeting.status != MeetingStatus::Failed ||
            meeting.processing_stage != ProcessingStage::Summarizing || !meeting.processing_error ||
            std::find(texts.begin(), texts.end(), *meeting.processing_error) == texts.end()) {
            continue;
        }
        auto segments = fetch_segments(state.db, *meeting.id);
        if (!segments || segments->empty()) continue;
        if (auto summary = fetch_latest_summary(state.db, *meeting.id); summary && *summary) continue;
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

bool quit_on_exit_request(const std::shared_ptr<AppState>& state) {
    if (state->quit.finished()) return true;
    request_quit(state, QuitReason{QuitReasonKind::ExitRequest});
    return false;
}

}  // namespace norv
