/*
 * Records a microphone track to a WAV file on a capture thread and hands out a movable recorder
 * that owns this thread. The start functions create the file, tie its writer to the shared meter,
 * state and subscriber list, spawn the thread and wait for its reply before a recorder exists.
 * Recorder and thread share the stop flag, which is raised before the thread is stopped. An
 * engaged thread_ means the recording still has to be stopped; stop(), the moves and the
 * destructor all go by it.
 */
#include "norv-audio/mic_recorder.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "audio_log.h"
#include "brund-support/try.h"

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
// A moved-from recorder has nothing left to stop.
QuickNoteRecorder::QuickNoteRecorder(QuickNoteRecorder&& other) noexcept
    : env_(other.env_),
      path_(std::move(other.path_)),
      meter_(std::move(other.meter_)),
      state_(std::move(other.state_)),
      stop_flag_(std::move(other.stop_flag_)),
      thread_(std::exchange(other.thread_, std::nullopt)) {}

// The recording held so far is stopped first, because stop() needs the old flag, path and thread
// that the next lines overwrite. Its outcome is dropped. The exchange leaves other.thread_ empty;
// a plain move would leave the optional engaged, and the destructor of `other` would stop a thread
// it no longer owns.
QuickNoteRecorder& QuickNoteRecorder::operator=(QuickNoteRecorder&& other) noexcept {
    if (this == &other) return *this;
    if (thread_) (void)stop();
    env_ = std::move(other.env_);
    path_ = std::move(other.path_);
    meter_ = std::move(other.meter_);
    state_ = std::move(other.state_);
    stop_flag_ = std::move(other.stop_flag_);
    thread_ = std::exchange(other.thread_, std::nullopt);
    return *this;
}
// Dropping a running recorder ends the recording but loses its outcome; the file stays on disk.
QuickNoteRecorder::~QuickNoteRecorder() {
    if (thread_) (void)stop();
}

namespace {

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

AudioResult<QuickNoteRecorder> mic_recorder_start(const brund::Env& env, const std::filesystem::path& path,
                                                  MicRecorderOptions options,
                                                  std::shared_ptr<const LevelCallback> level_callback,
                                                  std::shared_ptr<LiveAudioSubscriberList> subscribers) {
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0) {
        return std::unexpected(
            AudioError(brund::IoError::other(fmt::format("{} already exists", path.string()))));
    }
    auto meter = std::make_shared<LevelMeter>(std::move(level_callback));
    auto state = std::make_shared<TrackState>();
    // The file exists from here on, so the failure exits after the spawn have to remove it again.
    WavTrackWriter wav = BRUND_TRY(WavTrackWriter::create(path, track_sample_rate));
    TrackWriter writer(env, std::move(wav), TrackKind::Me, GapFill::Off, meter, state,
                       std::move(subscribers));
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto [start_sender, start_receiver] = capture_start_channel();

    // An opener from the options wins, and the server and preferred microphone are then ignored.
    CaptureOpener opener = options.opener ? std::move(options.opener)
                                          : mic_capture_opener(std::move(options.audio_server),
                                                               std::move(options.preferred_microphone));
    auto thread = capture_thread_spawn(env, "quicknote", std::move(opener), std::move(writer), stop_flag,
                                       std::move(start_sender));
    if (!thread) {
        // The writer went with the failed start; without the file a second
        // attempt at the same path can succeed.
        remove_quietly(path);
        return std::unexpected(std::move(thread.error()));
    }

    // Two layers: an empty reply means nothing came within capture_start_limit, while a reply
    // holding an error is the thread's own report.
    auto reply = start_receiver.receive_for(capture_start_limit);
    std::optional<AudioError> failure;
    if (!reply) {
        failure = AudioError::backend("audio device did not start in time");
    } else if (!*reply) {
        failure = std::move(reply->error());
    }
    if (failure) {
        stop_flag->store(true, std::memory_order_release);
        (void)std::move(*thread).stop();
        remove_quietly(path);
        // The error is built anew as microphone_unavailable, so one already of that kind gives
        // just its detail(). The others, such as the timeout above, give their full message().
        std::string text = failure->kind() == AudioError::Kind::MicrophoneUnavailable ? failure->detail()
                                                                                      : failure->message();
        return std::unexpected(AudioError::microphone_unavailable(std::move(text)));
    }
    return QuickNoteRecorder(env, path, std::move(meter), std::move(state), std::move(stop_flag),
                             std::move(*thread));
}

// Missing parent folders are created too, and a folder that is already there is no error. The file
// name is fixed, so a second start in a folder that still holds note.wav is refused.
AudioResult<QuickNoteRecorder> quick_note_recorder_start(
    const brund::Env& env, const std::filesystem::path& folder, MicRecorderOptions options,
    std::shared_ptr<const LevelCallback> level_callback) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(
            AudioError(brund::IoError::from_error_code(error, "create " + folder.string())));
    return mic_recorder_start(env, folder / "note.wav", std::move(options), std::move(level_callback),
                              std::make_shared<LiveAudioSubscriberList>());
}

AudioResult<std::pair<QuickNoteRecorder, LiveAudioReceiver>> dictation_recorder_start(
    const brund::Env& env, const std::filesystem::path& path, MicRecorderOptions options,
    std::shared_ptr<const LevelCallback> level_callback) {
    auto subscribers = std::make_shared<LiveAudioSubscriberList>();
    // Made before the recorder starts, so that the list already has its receiver when the first
    // audio arrives.
    LiveAudioReceiver receiver = channel_bounded_1024(*subscribers);
    QuickNoteRecorder recorder =
        BRUND_TRY(mic_recorder_start(env, path, std::move(options), std::move(level_callback), subscribers));
    return std::pair<QuickNoteRecorder, LiveAudioReceiver>(std::move(recorder), std::move(receiver));
}

QuickNoteOutcome QuickNoteRecorder::stop() {
    if (stop_flag_) stop_flag_->store(true, std::memory_order_release);
    // Emptying thread_ before the thread is stopped keeps the destructor or a later move from
    // stopping it twice. A second call finds no thread and reports a default TrackSummary.
    std::optional<CaptureThread> thread = std::exchange(thread_, std::nullopt);
    TrackSummary summary;
    if (thread) {
        if (auto stopped = std::move(*thread).stop()) summary = std::move(*stopped);
    }
    audio_log(env_, brund::LogLevel::Info,
              fmt::format("QuickNoteRecorder stopped: {} frames", summary.frames));
    QuickNoteOutcome outcome;
    outcome.path = path_;
    // The outcome has room for one warning, so the first one is taken.
    if (!summary.warnings.empty()) outcome.warning = std::move(summary.warnings.front());
    outcome.frames = summary.frames;
    return outcome;
}

}  // namespace norv
