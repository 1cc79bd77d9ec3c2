/*
 * Holds the operations that change or query the shared status record behind the application's
 * snapshots. Each takes the status lock for a short time, and several return whether something
 * visible changed so that the caller can decide about sending a snapshot. Apart from
 * `report_user_error` and the transcription adapter at the end, they store without emitting, so
 * showing the change is up to the caller. Texts are localized before the lock is taken.
 */
#include "norv-app/state/status.h"

#include <atomic>

#include "norv-app/state/app_state.h"
#include "norv-app/state/events.h"
#include "norv-app/state/localize.h"

namespace norv {

// Returns false when the text is already shown. With no stage set, any text counts as a change,
// even an empty one.
bool set_processing_stage(AppState& state, std::string stage_text) {
    auto status = state.lock_status();
    if (status->processing_stage == stage_text) return false;
    status->processing_stage = std::move(stage_text);
    return true;
}

// Sets both fields under one lock, so no snapshot can pair the new meeting with the previous
// stage.
void set_processing_meeting(AppState& state, std::int64_t meeting_id, std::string stage_text) {
    auto status = state.lock_status();
    status->processing_meeting_id = meeting_id;
    status->processing_stage = std::move(stage_text);
}

// Also ends the model's preparing state, because a job may stop in the middle of a download and
// would otherwise leave that text showing.
void clear_processing_stage(AppState& state) {
    auto status = state.lock_status();
    status->processing_meeting_id.reset();
    status->processing_stage.reset();
    status->processing_progress.reset();
    status->model.download_progress.reset();
    status->model.is_preparing = false;
}

// Returns whether the stage changed in more than its numbers, which `AppTranscriptionStatus` uses
// to pick the kind of snapshot. A first download report normally returns true; the next, going
// from 10% to 11%, changes the text but returns false.
bool apply_transcription_progress(AppState& state, const TranscriptionProgressReport& report) {
    const TranscriptionStatusText shown = transcription_status_text(report);
    std::string text = shown.downloading ? localize(shown.text, {shown.percent}) : localize(shown.text);
    // Past the download the model is ready; a finished download that has not
    // reported readiness yet keeps its preparing state.
    const bool model_ready = report.phase != TranscriptionPhase::ModelDownload;
    auto status = state.lock_status();
    status->processing_meeting_id = report.meeting_id;
    // The download's percentage is progress too, though it is in the text.
    const bool still_downloading =
        shown.downloading && status->model.is_preparing && status->model.download_progress.has_value();
    const bool changed = status->processing_stage != text && !still_downloading;
    status->processing_stage = std::move(text);
    if (shown.downloading) {
        status->model.is_preparing = true;
        status->model.download_progress = shown.download_fraction;
        // During a download the fraction belongs to the model, so the overall progress is emptied
        // and the function returns before setting it.
        status->processing_progress.reset();
        return changed;
    }
    if (model_ready) {
        status->model.is_preparing = false;
        status->model.download_progress.reset();
    }
    status->processing_progress = report.overall;
    return changed;
}

void begin_quick_note_processing(AppState& state, std::int64_t meeting_id) {
    set_processing_meeting(state, meeting_id, localize("Transcribing…"));
}

// Unlike `clear_processing_stage`, this leaves the progress and model fields alone, so a model
// download being shown is not hidden when a note ends.
void end_quick_note_processing(AppState& state) {
    auto status = state.lock_status();
    status->processing_meeting_id.reset();
    status->processing_stage.reset();
}

void report_processing_failure(AppState& state, std::string_view message) {
    std::string text = localize("Processing failed: %@", {message});
    auto status = state.lock_status();
    status->last_error = std::move(text);
}

void report_note_transcription_failure(AppState& state, std::string_view error_text) {
    std::string text = localize("Note transcription failed: %@", {error_text});
    auto status = state.lock_status();
    status->last_error = std::move(text);
}

void report_note_storage_failure(AppState& state, const StorageError& error) {
    report_note_transcription_failure(state, error.message());
}

void report_user_error(AppState& state, std::string message) {
    state.log_warn("user-facing error: " + message);
    {
        // The inner scope releases the lock before the snapshot is sent, because building a
        // snapshot takes the status lock itself.
        auto status = state.lock_status();
        status->last_error = std::move(message);
    }
    emit_snapshot(state);
}

void clear_last_error(AppState& state) {
    state.lock_status()->last_error.reset();
}

// Starting from 0.0 instead of an empty value makes `model_status_text` show "0%" at once. An
// error from an earlier attempt is dropped.
void begin_model_download(AppState& state) {
    auto status = state.lock_status();
    status->model.is_preparing = true;
    status->model.download_progress = 0.0;
    status->model.download_error.reset();
}

void clear_model_download_error(AppState& state) {
    state.lock_status()->model.download_error.reset();
}

// Records only the error. The preparing flag and the fraction keep their values until
// `clear_processing_stage` or a later progress report resets them.
void set_model_download_error(AppState& state, std::string message, bool offline) {
    auto status = state.lock_status();
    status->model.download_error = ModelDownloadError{offline, std::move(message)};
}

void set_model_readiness(AppState& state, bool transcription, bool focus) {
    auto status = state.lock_status();
    status->model.is_downloaded = transcription;
    status->model.is_focus_model_downloaded = focus;
    // Only the transcription model clears the error; a focus model that is ready leaves it in
    // place.
    if (transcription) status->model.download_error.reset();
}

namespace {

// An active state is enough by itself. Any other state except unavailable counts only if the
// shortcut has a path.
bool shortcut_works(const ShortcutStatus& record) {
    if (record.status == ShortcutState::Active || record.status == ShortcutState::ActivePortal) return true;
    return record.status != ShortcutState::Unavailable && record.path != ShortcutPath::None;
}

}  // namespace

// The result covers all four shortcuts, not just the one stored: if this one is unavailable but
// another is active, it is still true. Quick note and dictation also copy the failure into their
// own views.
bool store_shortcut_status(AppState& state, ShortcutKind kind, ShortcutStatus record) {
    const bool failed =
        record.status == ShortcutState::Rejected || record.status == ShortcutState::Unavailable;
    auto status = state.lock_status();
    status->shortcuts.of(kind) = std::move(record);
    if (kind == ShortcutKind::QuickNote) status->quick_note.hotkey_failed = failed;
    if (kind == ShortcutKind::Dictation) status->dictation.hotkey_failed = failed;
    const ShortcutStatuses& all = status->shortcuts;
    return shortcut_works(all.quick_note) || shortcut_works(all.dictation) ||
           shortcut_works(all.record_meeting) || shortcut_works(all.panel);
}

// Compares field by field, so a field added to `ShortcutStatus` must be added here too, or a
// change in it would be reported as unchanged.
bool shortcut_status_unchanged(AppState& state, ShortcutKind kind, const ShortcutStatus& record) {
    auto status = state.lock_status();
    const ShortcutStatus& stored = status->shortcuts.of(kind);
    return stored.configurable == record.configurable && stored.path == record.path &&
           stored.status == record.status && stored.accelerator == record.accelerator &&
           stored.trigger == record.trigger && stored.toggle_trigger == record.toggle_trigger &&
           stored.message == record.message && stored.command == record.command;
}

// Both values replace what is stored, so passing an empty optional removes a trigger rather than
// keeping it.
void set_shortcut_triggers(AppState& state, ShortcutKind kind, std::optional<std::string> trigger,
                           std::optional<std::string> toggle_trigger) {
    auto status = state.lock_status();
    ShortcutStatus& stored = status->shortcuts.of(kind);
    stored.trigger = std::move(trigger);
    stored.toggle_trigger = std::move(toggle_trigger);
}

void begin_quick_note_view(AppState& state, brund::UtcTime started_at, bool locked) {
    auto status = state.lock_status();
    status->quick_note.active = true;
    status->quick_note.started_at = started_at;
    status->quick_note.locked = locked;
}

void begin_dictation_view(AppState& state, brund::UtcTime started_at, bool locked) {
    auto status = state.lock_status();
    status->dictation.active = true;
    status->dictation.phase = DictationPhase::Recording;
    status->dictation.started_at = started_at;
    status->dictation.locked = locked;
    // A message left from the previous dictation would otherwise appear beside the new recording.
    status->dictation.message.reset();
}

// Resets the phase and message only; `active`, which `restart_blocker` checks, is not touched.
void end_dictation_display(AppState& state) {
    auto status = state.lock_status();
    status->dictation.phase = DictationPhase::Idle;
    status->dictation.message.reset();
}

void set_live_transcript(AppState& state, std::string transcript,
                         std::optional<std::string> current_speaker) {
    auto status = state.lock_status();
    status->recap.live_transcript = std::move(transcript);
    status->recap.current_speaker = std::move(current_speaker);
}

void set_live_placeholder_unavailable(AppState& state) {
    std::string text = localize("Live transcript unavailable.");
    state.lock_status()->recap.placeholder = std::move(text);
}

bool set_recording_health_warning(AppState& state, std::optional<std::string> warning) {
    auto status = state.lock_status();
    const bool changed = status->recording.health_warning != warning;
    status->recording.health_warning = std::move(warning);
    std::optional<std::int64_t>& age = status->recap.updated_seconds_ago;
    // Each call adds 2 to a count of seconds, so the age is right only if calls come 2 s apart. An
    // age of 4 becomes 6 and the result is true even with the same warning; with no age, only a
    // changed warning gives true.
    if (age) *age += 2;
    return changed || age.has_value();
}

void clear_context_notice(AppState& state) {
    state.lock_status()->recording.last_captured_context_title.reset();
}

bool recording_matches_app(AppState& state, std::string_view app_id) {
    auto status = state.lock_status();
    if (status->recording.state != RecordingState::Recording) return false;
    // A recording with no app attached matches every id. One that is already stopping has been
    // turned down above.
    return !status->recording.app || status->recording.app->id == app_id;
}

void set_detection_prompt(AppState& state, std::string id, std::string display_name) {
    state.lock_status()->pending_app = MeetingAppRef{std::move(id), std::move(display_name)};
}

void clear_detection_prompt(AppState& state) {
    state.lock_status()->pending_app.reset();
}

void set_ollama_models(AppState& state, std::vector<std::string> names) {
    auto status = state.lock_status();
    // After the swap the old names sit in the parameter, which is destroyed after the lock is
    // released.
    std::swap(status->available_ollama_models, names);
}

// Checking and inserting happen in one step under the lock, so of two jobs claiming the same
// meeting only one gets true. That job should give the claim back with
// `release_processing_meeting`.
bool claim_processing_meeting(AppState& state, std::int64_t meeting_id) {
    auto status = state.lock_status();
    return status->processing_meetings.insert(meeting_id).second;
}

bool release_processing_meeting(AppState& state, std::int64_t meeting_id) {
    auto status = state.lock_status();
    return status->processing_meetings.erase(meeting_id) > 0;
}

void mark_stale_summary(AppState& state, std::int64_t meeting_id) {
    state.lock_status()->stale_summary_meetings.insert(meeting_id);
}

void clear_stale_summary(AppState& state, std::int64_t meeting_id) {
    state.lock_status()->stale_summary_meetings.erase(meeting_id);
}

// The shown meeting may not have been claimed, as with a quick note, so it is added to the set:
// claims 3 and 5 with 7 on display give 3, 5 and 7.
std::set<std::int64_t> busy_meeting_ids(AppState& state) {
    auto status = state.lock_status();
    std::set<std::int64_t> busy = status->processing_meetings;
    if (status->processing_meeting_id) busy.insert(*status->processing_meeting_id);
    return busy;
}

MeetingWorkFlags meeting_work_flags(AppState& state, std::int64_t meeting_id) {
    auto status = state.lock_status();
    return {status->stale_summary_meetings.contains(meeting_id),
            status->processing_meetings.contains(meeting_id)};
}

// Capture is checked before processing, so it wins when both are going on. A recording that is
// still stopping blocks as well.
RestartBlocker restart_blocker(AppState& state) {
    auto status = state.lock_status();
    if (status->recording.state != RecordingState::Idle || status->quick_note.active ||
        status->dictation.active)
        return RestartBlocker::Recording;
    if (status->processing_meeting_id) return RestartBlocker::Processing;
    return RestartBlocker::None;
}

std::string localize_storage_error(std::string_view text, const StorageError& error) {
    const std::string message = error.message();
    return localize(text, {message});
}

namespace {

// Connects a transcription job to the status record. Each report remembers whether the stage
// changed, and the following emit sends either a full snapshot or just the progress.
class AppTranscriptionStatus : public TranscriptionStatus {
public:
    explicit AppTranscriptionStatus(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
    void set_transcription_progress(const TranscriptionProgressReport& report) override {
        stage_changed_ = apply_transcription_progress(*state_, report);
    }
    void emit_snapshot() override {
        // One reporter calls both in turn from its job's thread.
        if (stage_changed_.exchange(false))
            norv::emit_snapshot(*state_);
        else
            emit_progress_snapshot(*state_);
    }

private:
    std::shared_ptr<AppState> state_;
    // Starts as true so that an emit before the first report sends a full snapshot.
    std::atomic<bool> stage_changed_{true};
};

}  // namespace

std::shared_ptr<TranscriptionStatus> app_transcription_status(std::shared_ptr<AppState> state) {
    return std::make_shared<AppTranscriptionStatus>(std::move(state));
}

}  // namespace norv
