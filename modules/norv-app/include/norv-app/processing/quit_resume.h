// Quitting while meetings are processed, and picking the work up at the next
// start: nothing is lost, nothing is processed twice, and no meeting stays
// "processing" once no job for it exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norv-app/processing/processing_error.h"
#include "norv-app/processing/run.h"
#include "norv-audio/meeting_recorder.h"
#include "norv-audio/recovery.h"
#include "norv-core/records.h"
#include "norv-core/settings.h"

namespace norv {

class AppState;

// The English source texts; stored in the interface language.
namespace quit_text {
inline constexpr std::string_view interrupted_run = quit_during_processing_text;
inline constexpr std::string_view recording_saved =
    "norv quit before this meeting was processed. Processing continues on the next start.";
inline constexpr std::string_view ended_run =
    "norv ended while this meeting was being processed. Retry to continue.";
}  // namespace quit_text

// The meetings with claimed jobs queued or running, ascending.
std::vector<std::int64_t> processing_meeting_ids(AppState& state);

// Polls every 10 ms until no meeting has a claimed job and no job holds the
// processing lock; false when `timeout` passed first. Never waits behind a
// running job, so it is safe on the quit thread.
bool wait_for_processing_idle(AppState& state, std::chrono::nanoseconds timeout);

// Marks every meeting with a claimed job that is still "processing" as
// retryable; returns their ids.
std::vector<std::int64_t> mark_unfinished_on_quit(AppState& state);

// Failed with the interrupted-run text, keeping the reached stage
// (transcribing when none) and the attempted engine. Storage errors are
// logged.
void mark_processing_retryable(AppState& state, std::int64_t meeting_id);

// At the open of the database, before any job runs: every meeting still
// "processing" was left by a run that no quit step reached. It becomes
// failed, with the ended-run text unless it has an error already, and waits
// for the user's retry. Returns how many.
std::int64_t mark_ended_processing(AppState& state);

// Meetings that failed only because the built-in chat model was missing,
// with a transcript and no summary, go back to waiting for their summary.
std::int64_t requeue_builtin_model_waiters(AppState& state);
// The same over a list the caller has just read.
std::int64_t requeue_builtin_model_waiters(AppState& state, std::span<const Meeting> meetings);

// At quit: a stopped recording not yet saved becomes a failed meeting with
// the recording-saved text. Its journal stays, so the next start recovers the
// folder and the normal save, finding this meeting by its folder, processes
// it. The new (or already saved) meeting's id, or the storage error's text.
ProcessingResult<std::int64_t> save_unprocessed_on_quit(AppState& state, const FinishedRecording& recording,
                                                        const std::optional<MeetingAppRef>& app,
                                                        const AppSettings& settings);

// A recovered recording folder as a stopped recording: no warnings, the
// whole seconds from start to end (0 when the end is not after the start).
FinishedRecording recording_from_recovered(const RecoveredRecording& recovered);

// The application of a recovered journal: none without an id; the journal's
// title (also an empty one) or else the id as its name.
std::optional<MeetingAppRef> app_from_recovered(const RecoveredRecording& recovered);

// At start, once the database open has marked what was left processing:
// recovers orphaned recording folders, imports staged context, sweeps the
// recordings folder, retries the runs the last quit interrupted, lets the
// built-in model's failures wait again and catches up waiting summaries.
// The jobs it spawns run later, in that order.
void resume_interrupted_processing(const std::shared_ptr<AppState>& state);

// For the window shell's exit request: true once the quit sequence has
// finished; otherwise starts it (once) and refuses this exit.
bool quit_on_exit_request(const std::shared_ptr<AppState>& state);

}  // namespace norv
