#include "norv-app/state/status.h"

#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"

namespace norv {

void set_processing_progress(AppState& state, std::string stage_text, std::int64_t meeting_id) {
    auto status = state.lock_status();
    status->processing_meeting_id = meeting_id;
    status->processing_stage = std::move(stage_text);
}

bool set_processing_stage(AppState& state, std::string stage_text) {
    auto status = state.lock_status();
    if (status->processing_stage == stage_text) return false;
    status->processing_stage = std::move(stage_text);
    return true;
}

void clear_processing_stage(AppState& state) {
    auto status = state.lock_status();
    status->processing_meeting_id.reset();
    status->processing_stage.reset();
    status->processing_progress.reset();
    status->is_downloading = false;
    status->download_progress.reset();
}

void update_processing_progress(AppState& state, const TranscriptionProgressReport& report) {
    const TranscriptionStatusText shown = transcription_status_text(report);
    std::string text = shown.downloading ? localize(shown.text, {shown.percent}) : localize(shown.text);
    auto status = state.lock_status();
    status->processing_meeting_id = report.meeting_id;
    status->processing_stage = std::move(text);
    status->is_downloading = shown.downloading;
    status->download_progress = shown.download_fraction;
    if (!shown.downloading) status->processing_progress = report.overall;
}

void report_processing_failure(AppState& state, std::string_view message) {
    std::string text = localize("Processing failed: %@", {message});
    auto status = state.lock_status();
    status->last_error = std::move(text);
}

void report_user_error(AppState& state, std::string message) {
    state.log_warn("user-facing error: " + message);
    {
        auto status = state.lock_status();
        status->last_error = std::move(message);
    }
    emit_snapshot(state);
}

void show_note_processing(AppState& state, std::int64_t meeting_id) {
    std::string text = localize("Transcribing…");
    auto status = state.lock_status();
    status->processing_meeting_id = meeting_id;
    status->processing_stage = std::move(text);
}

void clear_processing_meeting(AppState& state) {
    auto status = state.lock_status();
    status->processing_meeting_id.reset();
    status->processing_stage.reset();
}

void set_note_transcription_error(AppState& state, std::string_view error_text) {
    std::string text = localize("Note transcription failed: %@", {error_text});
    auto status = state.lock_status();
    status->last_error = std::move(text);
}

bool claim_processing_meeting(AppState& state, std::int64_t meeting_id) {
    auto status = state.lock_status();
    return status->processing_meetings.insert(meeting_id).second;
}

bool release_processing_meeting(AppState& state, std::int64_t meeting_id) {
    auto status = state.lock_status();
    return status->processing_meetings.erase(meeting_id) > 0;
}

void mark_summary_fresh(AppState& state, std::int64_t meeting_id) {
    auto status = state.lock_status();
    status->stale_summary_meetings.erase(meeting_id);
}

void mark_summary_stale(AppState& state, std::int64_t meeting_id) {
    auto status = state.lock_status();
    status->stale_summary_meetings.insert(meeting_id);
}

std::string localize_storage_error(std::string_view text, const StorageError& error) {
    const std::string message = error.message();
    return localize(text, {message});
}

namespace {

class AppTranscriptionStatus : public TranscriptionStatus {
public:
    explicit AppTranscriptionStatus(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
    void set_transcription_progress(const TranscriptionProgressReport& report) override {
        update_processing_progress(*state_, report);
    }
    void emit_snapshot() override { norv::emit_snapshot(*state_); }

private:
    std::shared_ptr<AppState> state_;
};

}  // namespace

std::shared_ptr<TranscriptionStatus> app_transcription_status(std::shared_ptr<AppState> state) {
    return std::make_shared<AppTranscriptionStatus>(std::move(state));
}

}  // namespace norv
