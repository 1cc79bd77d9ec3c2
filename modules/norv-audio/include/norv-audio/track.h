// One recorded track: what its capture thread shares with the recorder while
// recording (TrackState), what the thread hands back at its end
// (TrackSummary), and the writer that turns captured buffers into the track
// file (TrackWriter): meter, downmix, fill capture gaps with silence,
// convert to 16000 Hz, append to the WAV file and publish the same samples
// as live audio.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brund-audio-resample/resampler.h"
#include "brund-support/env.h"
#include "norv-audio/capture.h"
#include "norv-audio/level_meter.h"
#include "norv-audio/live_audio.h"
#include "norv-audio/wav.h"

namespace norv {

// Which track a writer writes; its name leads every log line and warning of
// the track.
enum class TrackKind : std::uint8_t { Me = 0, Others = 1 };

// "me" or "others".
std::string_view track_kind_name(TrackKind kind);

// Every track file is written at this rate.
inline constexpr std::uint32_t track_sample_rate = 16000;
// A track keeps at most this many distinct warnings.
inline constexpr std::size_t max_track_warnings = 16;
// A capture gap longer than this is filled with silence (when the writer
// fills gaps), with at most max_gap_fill_seconds of it.
inline constexpr double gap_fill_threshold_seconds = 0.25;
inline constexpr double max_gap_fill_seconds = 600.0;
// The track's start estimate may still move earlier while the track holds
// less audio than this.
inline constexpr double start_estimate_window_seconds = 5.0;

// The shared record of one capture source: made empty by its recorder,
// updated by the capture thread's writer, read by the recorder (levels,
// health warnings) and, for meetings, the journal thread. `frames` is
// atomic; every other field has a lock of its own, held only to copy or
// update it, never two at a time.
class TrackState {
public:
    // Frames received (at the device's rate, before downmix and resampling).
    std::uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }
    // Estimated capture time of the track's first sample, in seconds on the
    // capture clock; none before the first timestamped buffer.
    std::optional<double> first_buffer_at() const {
        std::lock_guard lock(first_buffer_mutex_);
        return first_buffer_at_;
    }
    // When the latest buffer arrived; none before the first.
    std::optional<std::chrono::steady_clock::time_point> last_buffer_at() const {
        std::lock_guard lock(last_buffer_mutex_);
        return last_buffer_at_;
    }

    // The writer's side.
    void add_frames(std::uint64_t frames) { frames_.fetch_add(frames, std::memory_order_relaxed); }
    void set_last_buffer_at(std::chrono::steady_clock::time_point at) {
        std::lock_guard lock(last_buffer_mutex_);
        last_buffer_at_ = at;
    }
    // Takes the capture time of a buffer that starts `accounted_seconds`
    // into the track: the first such time sets the estimate; while
    // accounted_seconds is below start_estimate_window_seconds an earlier
    // `timestamp - accounted_seconds` replaces it (audio lost before the
    // buffer would otherwise make the track start late).
    void estimate_first_buffer_at(double timestamp, double accounted_seconds);

    // Adds a warning unless the same text is there already or the track
    // holds max_track_warnings of them. Any thread.
    void warn_once_key(std::string text);
    // A copy of the warnings, oldest first. Any thread.
    std::vector<std::string> health_warnings() const;
    // The time since the latest buffer arrived (0 when `now` lies before
    // it); none before the first buffer.
    std::optional<std::chrono::steady_clock::duration> buffer_age(
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;

private:
    mutable std::mutex warnings_mutex_;
    std::vector<std::string> warnings_;  // guarded by warnings_mutex_
    std::atomic<std::uint64_t> frames_{0};
    mutable std::mutex first_buffer_mutex_;
    std::optional<double> first_buffer_at_;  // guarded by first_buffer_mutex_
    mutable std::mutex last_buffer_mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_buffer_at_;  // guarded by last_buffer_mutex_
};

// How much longer the capture clock ran than the audio the track holds.
struct TrackDrift {
    double drift_ms = 0;
    double drift_ppm = 0;

    friend bool operator==(const TrackDrift&, const TrackDrift&) = default;
};

// What a capture thread hands back when its track ends. The empty summary
// (all defaults) stands for a track whose thread gave no result.
struct TrackSummary {
    std::optional<double> first_buffer_at;
    std::optional<TrackDrift> drift;
    std::vector<std::string> warnings;
    std::uint64_t frames = 0;
    std::uint64_t samples_written = 0;  // 16 kHz samples in the track file

    friend bool operator==(const TrackSummary&, const TrackSummary&) = default;
};

// Whether a writer fills capture gaps with silence: meeting tracks do, so
// that their two tracks stay aligned; microphone-only recordings do not.
enum class GapFill { Off, On };

// Writes one track. Built by its recorder around a freshly created
// 16000 Hz track file and moved into the capture thread, which alone uses
// it. What it shares with other threads is held by shared pointers, so a
// capture thread that outlives its recorder never points at freed memory.
// The state is required; without a meter nothing is metered, without a
// subscriber list nothing is published.
class TrackWriter {
public:
    TrackWriter(brund::Env env, WavTrackWriter wav, TrackKind kind, GapFill gap_fill,
                std::shared_ptr<LevelMeter> meter, std::shared_ptr<TrackState> state,
                std::shared_ptr<LiveAudioSubscriberList> live_tap);

    TrackWriter(TrackWriter&&) noexcept = default;
    TrackWriter& operator=(TrackWriter&&) noexcept = default;
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;
    ~TrackWriter() = default;

    TrackKind kind() const { return kind_; }
    GapFill gap_fill() const { return gap_fill_; }
    const WavTrackWriter& wav() const { return wav_; }
    const std::shared_ptr<TrackState>& state() const { return state_; }
    // Capture time at which the previous buffer ended; none before the
    // first timestamped buffer.
    std::optional<double> last_end() const { return last_end_; }
    // Timestamp of the first timestamped buffer.
    std::optional<double> first_timestamp() const { return first_timestamp_; }
    // Seconds of audio so far: captured buffers plus inserted silence.
    double accounted_seconds() const { return accounted_seconds_; }
    // The input rate of the current converter; none before the first buffer.
    std::optional<std::uint32_t> input_rate() const {
        return resampler_ ? std::optional(resampler_->in_rate()) : std::nullopt;
    }

    // Takes one captured buffer: meter and counters, the first-buffer log
    // line, downmix, start estimate, gap filling, conversion and writing. A
    // buffer without a whole frame or with rate 0 is ignored entirely. Never
    // fails: write failures become log lines and warnings.
    void push_buffer(const CaptureBuffer& buffer);

    // Writes the converter's tail, finalises the file and sums the track up.
    TrackSummary finish() &&;

private:
    // Converts mono samples at `rate` to 16000 Hz and writes them. A new
    // rate first writes the old converter's tail, then starts a converter
    // for it.
    void resample_push(std::span<const float> samples, std::uint32_t rate);
    // Appends converted samples to the file (a failure is logged and kept as
    // a warning, and the next chunk is tried again) and publishes them as
    // live audio whether or not the write succeeded. An empty chunk does
    // nothing.
    void write_chunk(std::span<const float> samples);
    // Silence for a capture gap, at the buffer's input rate, in pieces of at
    // most one second taken from one block of zeros.
    void insert_silence(double seconds, std::uint32_t rate);

    brund::Env env_;
    WavTrackWriter wav_;
    DownmixState downmix_state_;
    // Reused for every buffer, so that capturing allocates no new samples:
    // the mono downmix and the converted samples (both wiped after each
    // buffer) and the zeros of gaps.
    std::vector<float> mono_;
    std::vector<float> converted_;
    std::vector<float> silence_;
    std::optional<brund::audio::Resampler> resampler_;
    std::shared_ptr<LevelMeter> meter_;
    std::shared_ptr<TrackState> state_;
    std::shared_ptr<LiveAudioSubscriberList> live_tap_;
    std::optional<double> last_end_;
    std::optional<double> first_timestamp_;
    double accounted_seconds_ = 0;
    TrackKind kind_;
    GapFill gap_fill_;
    bool first_buffer_logged_ = false;
};

}  // namespace norv
