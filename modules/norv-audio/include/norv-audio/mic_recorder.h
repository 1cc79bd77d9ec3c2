// The microphone recorder of quick notes and dictations: the microphone alone
// into one mono 16-bit 16000 Hz WAV file, on one capture thread, with no
// journal and no gap filling. The caller's level callback gets the
// microphone level (the system level stays 0); a dictation also receives
// the written samples as live audio from the first one on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "brund-support/env.h"
#include "norv-audio/capture.h"
#include "norv-audio/capture_thread.h"
#include "norv-audio/error.h"
#include "norv-audio/level_meter.h"
#include "norv-audio/live_audio.h"
#include "norv-audio/track.h"

namespace norv {

struct MicRecorderOptions {
    // A source name or description (the microphone setting); none or "" for
    // the default choice.
    std::optional<std::string> preferred_microphone;
    // The sound server; none for the default one.
    std::optional<std::string> audio_server;
    // Opens the microphone. Empty: the sound server's microphone chosen by
    // the two fields above (tests give their own).
    CaptureOpener opener;
};

struct QuickNoteOutcome {
    std::filesystem::path path;
    std::optional<std::string> warning;  // the track's first warning
    std::uint64_t frames = 0;            // frames captured
};

// A running microphone recording, owned by its controller. Move-only.
// Dropping one that was not stopped stops it (waiting up to 5 s) and
// discards the outcome.
class QuickNoteRecorder {
public:
    const std::filesystem::path& path() const { return path_; }
    const std::shared_ptr<LevelMeter>& meter() const { return meter_; }
    const std::shared_ptr<TrackState>& state() const { return state_; }
    // Until the stop.
    bool recording() const { return thread_.has_value(); }

    QuickNoteRecorder(QuickNoteRecorder&& other) noexcept;
    QuickNoteRecorder& operator=(QuickNoteRecorder&& other) noexcept;
    QuickNoteRecorder(const QuickNoteRecorder&) = delete;
    QuickNoteRecorder& operator=(const QuickNoteRecorder&) = delete;
    ~QuickNoteRecorder();

    // Ends the recording and finalises the file; never fails, blocks up to
    // capture_stop_limit. A thread that does not end in time gives 0 frames
    // and no warning. A second stop gives the path with 0 frames.
    QuickNoteOutcome stop();

private:
    friend AudioResult<QuickNoteRecorder> mic_recorder_start(
        const brund::Env& env, const std::filesystem::path& path, MicRecorderOptions options,
        std::shared_ptr<const LevelCallback> level_callback,
        std::shared_ptr<LiveAudioSubscriberList> subscribers);

    QuickNoteRecorder(brund::Env env, std::filesystem::path path, std::shared_ptr<LevelMeter> meter,
                      std::shared_ptr<TrackState> state, CaptureStopFlag stop_flag, CaptureThread thread);

    brund::Env env_;
    std::filesystem::path path_;
    std::shared_ptr<LevelMeter> meter_;
    std::shared_ptr<TrackState> state_;
    CaptureStopFlag stop_flag_;
    std::optional<CaptureThread> thread_;
};

// Records the microphone into `path`, which must not exist yet ("{} already
// exists", Io). Blocks until the stream opened, at most capture_start_limit;
// a stream that fails or does not answer in time gives
// MicrophoneUnavailable, and the file is removed again. A thread that
// cannot be started gives its Io error and also removes the file, so the
// same path can be tried again.
AudioResult<QuickNoteRecorder> mic_recorder_start(const brund::Env& env, const std::filesystem::path& path,
                                                  MicRecorderOptions options,
                                                  std::shared_ptr<const LevelCallback> level_callback,
                                                  std::shared_ptr<LiveAudioSubscriberList> subscribers);

// Records `folder`/note.wav, creating the folder with its missing parents;
// nobody listens to its live audio.
AudioResult<QuickNoteRecorder> quick_note_recorder_start(const brund::Env& env,
                                                         const std::filesystem::path& folder,
                                                         MicRecorderOptions options,
                                                         std::shared_ptr<const LevelCallback> level_callback);

// Records `path` with a live-audio listener subscribed before the capture
// starts, so it receives every chunk.
AudioResult<std::pair<QuickNoteRecorder, LiveAudioReceiver>> dictation_recorder_start(
    const brund::Env& env, const std::filesystem::path& path, MicRecorderOptions options,
    std::shared_ptr<const LevelCallback> level_callback);

}  // namespace norv
