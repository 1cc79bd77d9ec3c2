// The meeting recorder as the recording session uses it: an interface over
// the PulseAudio recorder, so that tests can hand in a recorder whose start
// they hold and whose stop they watch.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brund-support/env.h"
#include "norv-audio/error.h"
#include "norv-audio/live_audio.h"
#include "norv-audio/meeting_recorder.h"
#include "norv-core/settings.h"

namespace norv {

// A running meeting recorder.
class RunningRecorder {
public:
    virtual ~RunningRecorder() = default;
    virtual const std::filesystem::path& folder() const = 0;
    // A system-audio track is being recorded (false when it fell back to
    // the microphone alone).
    virtual bool has_system_track() const = 0;
    virtual RecorderLevels levels() const = 0;
    virtual std::vector<std::string> health_warnings() const = 0;
    virtual LiveAudioReceiver subscribe_live_audio() = 0;
    // Blocking: joins the capture threads and finishes the tracks.
    virtual std::expected<FinishedRecording, AudioError> stop() = 0;
};

struct RecorderStartRequest {
    std::filesystem::path folder;
    std::optional<std::string> microphone;
    std::optional<std::string> app_id;
    std::optional<std::string> app_display_name;
    std::optional<std::uint32_t> app_process_id;
    SystemAudioSource system_audio_source = SystemAudioSource::DefaultOutput;
};

// Opens a recorder; blocking (run on the blocking pool).
using MeetingRecorderStarter =
    std::function<std::expected<std::unique_ptr<RunningRecorder>, AudioError>(const RecorderStartRequest&)>;

// The sound server's recorder with the journal on; `audio_server` none for
// the default server.
MeetingRecorderStarter pulse_meeting_recorder(brund::Env env, std::optional<std::string> audio_server = {});

}  // namespace norv
