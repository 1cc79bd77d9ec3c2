#include "norv-audio/mic_recorder.h"

namespace norv {

QuickNoteRecorder::QuickNoteRecorder(brund::Env env, std::filesystem::path path,
                                     std::shared_ptr<LevelMeter> meter, std::shared_ptr<TrackState> state,
                                     CaptureStopFlag stop_flag, CaptureThread thread)
    : env_(std::move(env)),
      path_(std::move(path)),
      meter_(std::move(meter)),
      state_(std::move(state)),
      stop_flag_(std::move(stop_flag)),
      thread_(std::move(thread)) {}
QuickNoteRecorder& QuickNoteRecorder::operator=(QuickNoteRecorder&& other) noexcept {
    env_ = std::move(other.env_);
    path_ = std::move(other.path_);
    meter_ = std::move(other.meter_);
    state_ = std::move(other.state_);
    stop_flag_ = std::move(other.stop_flag_);
    thread_ = std::move(other.thread_);
    return *this;
}
QuickNoteRecorder::~QuickNoteRecorder() = default;

AudioResult<QuickNoteRecorder> mic_recorder_start(const brund::Env&, const std::filesystem::path&,
                                                  MicRecorderOptions, std::shared_ptr<const LevelCallback>,
                                                  std::shared_ptr<LiveSubscribers>) {
    return std::unexpected(AudioError::backend("not yet"));
}
AudioResult<QuickNoteRecorder> quick_note_recorder_start(const brund::Env&, const std::filesystem::path&,
                                                         MicRecorderOptions,
                                                         std::shared_ptr<const LevelCallback>) {
    return std::unexpected(AudioError::backend("not yet"));
}
AudioResult<std::pair<QuickNoteRecorder, LiveAudioReceiver>> dictation_recorder_start(
    const brund::Env&, const std::filesystem::path&, MicRecorderOptions,
    std::shared_ptr<const LevelCallback>) {
    return std::unexpected(AudioError::backend("not yet"));
}
QuickNoteOutcome quick_note_recorder_stop(QuickNoteRecorder& recorder) {
    return {recorder.path_, std::nullopt, 0};
}

}  // namespace norv
