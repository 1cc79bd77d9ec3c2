// Quitting while meetings are processed, and picking the work up at the next
// start: nothing is lost, nothing is processed twice, and no meeting stays
// "processing" once no job for it exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "norv-app/processing/run.h"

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
// dropped.
void mark_processing_retryable(AppState& state, std::int64_t meeting_id);

// At the open of the database, before any job runs: every meeting still
// "processing" was left by a run that no quit step reached. It becomes
// failed, with the ended-run text unless it has an error already, and waits
// for the user's retry. Returns how many.
std::int64_t mark_ended_processing(AppState& state);

// Meetings that failed only because the built-in chat model was missing,
// with a transcript and no summary, go back to waiting for their summary.
std::int64_t requeue_builtin_model_waiters(AppState& state);

// For the window shell's exit request: true once the quit sequence has
// finished; otherwise starts it (once) and refuses this exit.
bool quit_on_exit_request(const std::shared_ptr<AppState>& state);

}  // namespace norv
