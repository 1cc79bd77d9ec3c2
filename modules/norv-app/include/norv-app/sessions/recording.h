// One meeting recording from the moment something asks for it until the
// stopped recorder is handed to processing: the guards of a start, the
// status the user sees while the microphone opens, the recorder opened on
// the blocking pool, the recording slot, the level monitor and the live
// feed, and the stop with its finishing task.
//
// The recording generation counter ties it together: every start and every
// stop increments it, and each piece of a recording's background work ends
// as soon as the counter no longer holds the generation it started under.
// A start that opened its recorder only after a stop (or a newer start) had
// moved the counter on stops that recorder itself: the check and the store
// happen under the slot lock, where the stop takes the record and moves the
// counter too, so no recorder is ever left running behind an idle status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brund-support/runtime.h"
#include "brund-support/time.h"
#include "norv-app/sessions/recorder_port.h"
#include "norv-asr/live_session.h"
#include "norv-audio/live_audio.h"
#include "norv-core/records.h"
#include "norv-core/settings.h"

namespace norv {

class AppState;

// The live session's two inputs, shared by the recording slot, the
// finishing task and the session: whoever takes them out first finishes
// them, so they are finished exactly once.
struct LiveInputsHandle {
    std::mutex mutex;
    std::unique_ptr<LiveTranscriber> inputs;  // guarded by mutex

    std::unique_ptr<LiveTranscriber> take();
};

struct ActiveRecording {
    std::filesystem::path folder;
    std::unique_ptr<RunningRecorder> recorder;  // taken by the finishing task
    std::optional<MeetingAppRef> app;
    std::uint64_t generation = 0;
    std::shared_ptr<LiveInputsHandle> live_inputs;  // set once the live session runs
    brund::UtcTime started_at;
    bool live_session_requested = false;
};

inline constexpr int recorder_overlay_width = 232;
inline constexpr int recorder_overlay_height = 76;

// Asks for a new meeting recording; returns at once, the recorder opens on
// the blocking pool. Refused silently while quitting (logged), during
// onboarding (the onboarding window is shown), while a recording runs or
// stops, and during the self-test.
void start_meeting_recording(const std::shared_ptr<AppState>& state);

// Stops the running meeting recording; returns at once, the finishing task
// runs on the runtime. Does nothing unless the status says recording.
void stop_meeting_recording(const std::shared_ptr<AppState>& state);

struct RecorderStartTask {
    RecorderStartRequest request;
    std::optional<MeetingAppRef> app;
    std::uint64_t generation = 0;
    brund::UtcTime started_at;
};

// The blocking body that opens the recorder (run on the blocking pool).
void start_recorder_task(const std::shared_ptr<AppState>& state, RecorderStartTask task);

// Ends a failed start: status back to idle with `message` as the last error.
void abort_recording_start(AppState& state, std::string message);

// Starts the live session once for the recording of `generation`.
void start_live_session(const std::shared_ptr<AppState>& state, std::uint64_t generation);

// The finishing task of a stop: ends the live inputs, stops the recorder on
// the blocking pool, returns the status to idle and hands a stopped
// recording to processing (or reports why there is none).
brund::Task<void> finish_recording_task(std::shared_ptr<AppState> state,
                                        std::shared_ptr<ActiveRecording> recording, AppSettings settings);

// The return to idle: status fields cleared, zero levels sent, snapshot.
void reset_recording_status(AppState& state);

// The running recording's folder and start, or nothing when the slot is empty.
struct ActiveRecordingFolder {
    std::filesystem::path folder;
    brund::UtcTime started_at;
};
std::optional<ActiveRecordingFolder> active_recording_folder(AppState& state);

// Whole milliseconds from `start` to `now`, truncated, never below 0.
std::int64_t recording_offset_ms(brund::UtcTime start, brund::UtcTime now);

}  // namespace norv
