// Small changes of the status record. Each takes the status mutex only for
// its field changes and emits nothing, except report_user_error: the caller
// emits a snapshot afterwards when the change is to be seen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-support/time.h"
#include "norv-asr/transcription_progress.h"
#include "norv-core/status_records.h"
#include "norv-storage/error.h"

namespace norv {

class AppState;

// ---- processing ----
// True when the stage was absent or held another text.
bool set_processing_stage(AppState& state, std::string stage_text);
// The meeting whose processing is shown, and its stage; progress is left alone.
void set_processing_meeting(AppState& state, std::int64_t meeting_id, std::string stage_text);
// Clears the processing meeting, stage and progress and the model download.
void clear_processing_stage(AppState& state);
// A transcription's report: the download's percentage while the model is
// downloaded, else the phase's text and the overall progress. True when the
// shown stage text changed (the progress alone may be coalesced).
bool apply_transcription_progress(AppState& state, const TranscriptionProgressReport& report);
void begin_quick_note_processing(AppState& state, std::int64_t meeting_id);
void end_quick_note_processing(AppState& state);

// ---- errors ----
// Stores "Processing failed: %@" with `message` as the last error.
void report_processing_failure(AppState& state, std::string_view message);
// Stores "Note transcription failed: %@" with the error's display text.
void report_note_transcription_failure(AppState& state, std::string_view error_text);
void report_note_storage_failure(AppState& state, const StorageError& error);
// Logs "user-facing error: {}", stores `message` as the last error and emits the snapshot.
void report_user_error(AppState& state, std::string message);
void clear_last_error(AppState& state);

// ---- speech models ----
void begin_model_download(AppState& state);
void clear_model_download_error(AppState& state);
// `offline`: the download failed for want of a network.
void set_model_download_error(AppState& state, std::string message, bool offline);
void set_model_readiness(AppState& state, bool transcription, bool focus);

// ---- shortcuts ----
// Stores the record (for the quick note and dictation also whether their
// hotkey failed). False when no shortcut works at all: every record is
// neither active nor active through the portal, and unavailable or without
// a path.
bool store_shortcut_status(AppState& state, ShortcutKind kind, ShortcutStatus record);
// True when the stored record shows the same as `record`.
bool shortcut_status_unchanged(AppState& state, ShortcutKind kind, const ShortcutStatus& record);
void set_shortcut_triggers(AppState& state, ShortcutKind kind, std::optional<std::string> trigger,
                           std::optional<std::string> toggle_trigger);

// ---- quick note, dictation ----
void begin_quick_note_view(AppState& state, brund::UtcTime started_at, bool locked);
void begin_dictation_view(AppState& state, brund::UtcTime started_at, bool locked);
void end_dictation_display(AppState& state);

// ---- recording ----
void set_live_transcript(AppState& state, std::string transcript, std::optional<std::string> current_speaker);
void set_live_placeholder_unavailable(AppState& state);
// True when the warning changed or the recap's age was known (it grows by 2 s).
bool set_recording_health_warning(AppState& state, std::optional<std::string> warning);
void clear_context_notice(AppState& state);
// True while a meeting is recorded with no application or with this one.
bool recording_matches_app(AppState& state, std::string_view app_id);

// ---- detection, Ollama ----
void set_detection_prompt(AppState& state, std::string id, std::string display_name);
void clear_detection_prompt(AppState& state);
void set_ollama_models(AppState& state, std::vector<std::string> names);

// ---- meeting sets ----
// False when the id was there already (claim) or was not there (release).
bool claim_processing_meeting(AppState& state, std::int64_t meeting_id);
bool release_processing_meeting(AppState& state, std::int64_t meeting_id);
void mark_stale_summary(AppState& state, std::int64_t meeting_id);
void clear_stale_summary(AppState& state, std::int64_t meeting_id);
// The queued and running meetings, and the one whose processing is shown.
std::set<std::int64_t> busy_meeting_ids(AppState& state);
struct MeetingWorkFlags {
    bool stale_summary = false;
    bool processing = false;
    friend bool operator==(const MeetingWorkFlags&, const MeetingWorkFlags&) = default;
};
MeetingWorkFlags meeting_work_flags(AppState& state, std::int64_t meeting_id);

// What a restart would interrupt.
enum class RestartBlocker { None, Recording, Processing };
RestartBlocker restart_blocker(AppState& state);

// The localized template filled with the storage error's text.
std::string localize_storage_error(std::string_view text, const StorageError& error);

// The TranscriptionStatus the speech layer's progress reporter updates:
// a snapshot at once when the shown stage changed, a coalesced one when
// only the progress did.
std::shared_ptr<TranscriptionStatus> app_transcription_status(std::shared_ptr<AppState> state);

}  // namespace norv
