// Small changes of the status record. None emits a snapshot unless it says
// so; each takes the status mutex for a few instructions only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "norv-asr/transcription_progress.h"
#include "norv-storage/error.h"

namespace norv {

class AppState;

// Sets the processing meeting and the stage text; progress is left alone.
void set_processing_progress(AppState& state, std::string stage_text, std::int64_t meeting_id);
// True when the text differs from the one before.
bool set_processing_stage(AppState& state, std::string stage_text);
// Clears the processing meeting, stage text, progress and download state.
void clear_processing_stage(AppState& state);
void update_processing_progress(AppState& state, const TranscriptionProgressReport& report);
// Stores "Processing failed: %@" with `message` as the last error.
void report_processing_failure(AppState& state, std::string_view message);
// Logs "user-facing error: {}", stores `message` as the last error and emits the snapshot.
void report_user_error(AppState& state, std::string message);

void show_note_processing(AppState& state, std::int64_t meeting_id);
void clear_processing_meeting(AppState& state);
void set_note_transcription_error(AppState& state, std::string_view error_text);

// The set that keeps one meeting from being queued twice; false when the id
// was there already (claim) or was not there (release).
bool claim_processing_meeting(AppState& state, std::int64_t meeting_id);
bool release_processing_meeting(AppState& state, std::int64_t meeting_id);

void mark_summary_fresh(AppState& state, std::int64_t meeting_id);
void mark_summary_stale(AppState& state, std::int64_t meeting_id);

// The localized template filled with the storage error's text.
std::string localize_storage_error(std::string_view text, const StorageError& error);

// The TranscriptionStatus the speech layer's progress reporter updates.
std::shared_ptr<TranscriptionStatus> app_transcription_status(std::shared_ptr<AppState> state);

}  // namespace norv
