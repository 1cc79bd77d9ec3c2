/*
 * Adapts a Recorder to the RunningRecorder interface. The starter is a factory: it keeps the
 * environment and the audio server, and each call turns one request into recorder options, starts
 * a recorder and wraps it, so that callers see only the interface.
 */
#include "norv-app/sessions/recorder_port.h"

#include <utility>

namespace norv {

namespace {

class PulseRecorder final : public RunningRecorder {
public:
    explicit PulseRecorder(Recorder recorder) : recorder_(std::move(recorder)) {}

    const std::filesystem::path& folder() const override { return recorder_.folder(); }
    bool has_system_track() const override { return recorder_.has_system_track(); }
    RecorderLevels levels() const override { return recorder_.live_levels(); }
    std::vector<std::string> health_warnings() const override { return recorder_.health_warnings(); }
    LiveAudioReceiver subscribe_live_audio() override {
        return channel_bounded_1024(*recorder_.live_subscribers());
    }
    std::expected<FinishedRecording, AudioError> stop() override { return recorder_.stop(); }

private:
    Recorder recorder_;
};

}  // namespace

MeetingRecorderStarter pulse_meeting_recorder(brund::Env env, std::optional<std::string> audio_server) {
    // The captures are only read, so the same starter can serve one request after another;
    // audio_server is copied into the options for that reason.
    return [env = std::move(env), audio_server = std::move(audio_server)](const RecorderStartRequest& request)
               -> std::expected<std::unique_ptr<RunningRecorder>, AudioError> {
        RecorderOptions options;
        options.preferred_microphone = request.microphone;
        options.app_bundle_id = request.app_id;
        options.audio_server = audio_server;
        options.meeting_app_pid = request.app_process_id;
        options.write_journal = true;
        options.system_audio_source = request.system_audio_source;
        auto recorder = meeting_recorder_start(env, request.folder, std::move(options));
        // A failed start passes its error on before any wrapper is built, so a returned
        // RunningRecorder holds a recorder that did start.
        if (!recorder) return std::unexpected(std::move(recorder.error()));
        return std::make_unique<PulseRecorder>(std::move(*recorder));
    };
}

}  // namespace norv
