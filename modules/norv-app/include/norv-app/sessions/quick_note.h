// Quick notes: a short voice note from the microphone that becomes a meeting
// of kind note, transcribed, titled and mined for tasks by one processing job.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "brund-support/runtime.h"
#include "brund-support/time.h"
#include "norv-audio/mic_recorder.h"
#include "norv-core/settings.h"

namespace norv {

class AppState;

// Held in the state's quick-note slot while a note captures.
struct QuickNoteSession {
    QuickNoteRecorder recorder;
    std::filesystem::path folder;
    std::chrono::steady_clock::time_point monotonic_start;
    brund::UtcTime started_at;
    bool locked = false;
};

bool quick_note_is_running(AppState& state);
// True when a capture was started.
bool start_quick_note(const std::shared_ptr<AppState>& state, bool locked);
// Stops and saves the running note; nothing without one.
void finish_quick_note(const std::shared_ptr<AppState>& state);
// Finishes the running note or starts a locked one, on a detached thread.
void request_quick_note_toggle(const std::shared_ptr<AppState>& state);

// Claims the note and queues its processing as a first run.
void spawn_quick_note_job(const std::shared_ptr<AppState>& state, std::filesystem::path track,
                          AppSettings settings, std::int64_t note_id);

// The processing of a saved note (a first run, or a retry with `first_run`
// off). Runs inside a processing job.
brund::Task<void> process_quick_note(std::filesystem::path track, AppSettings settings,
                                     std::shared_ptr<AppState> state, std::int64_t note_id, bool first_run);

// The note's task from a task word, stored and announced.
void save_quick_note_tasks(AppState& state, std::int64_t note_id, const std::string& task_text,
                           const std::string& note_text);

// True when `folder` is a "note-<uuid>" folder directly inside the
// recordings folder, so it may be removed with everything in it.
bool is_removable_note_folder(const std::filesystem::path& recordings_dir,
                              const std::filesystem::path& folder);

}  // namespace norv
