// Folding captured buffers to mono, and the loudness the recording shows.
// Buffers are interleaved 32-bit float frames; a trailing partial frame never
// counts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace norv {

// Smoothing of each channel's RMS from buffer to buffer:
// smoothed = downmix_keep * smoothed + downmix_take * rms.
inline constexpr float downmix_keep = 0.7f;
inline constexpr float downmix_take = 0.3f;
// A channel joins the mix above join_floor and at join_share of the loudest
// channel; it leaves at or below leave_floor or under leave_share of it.
inline constexpr float join_floor = 0.0003f;
inline constexpr float join_share = 0.125f;
inline constexpr float leave_floor = 0.00015f;
inline constexpr float leave_share = 0.0625f;

// Which channels of one track carry sound. One per track, owned by the
// thread that captures it; empty at first.
struct DownmixState {
    std::vector<float> smoothed_rms;   // one per channel
    std::vector<std::uint8_t> active;  // 0 or 1, one per channel

    // Updates the smoothing with one buffer's per-channel RMS and returns
    // the active flags after it. A change of channel count (or the first
    // buffer) starts afresh: the smoothed values are this buffer's, and
    // every channel is inactive before it is judged.
    std::vector<std::uint8_t> update_active_channels(std::span<const float> rms);
    // The same, leaving the flags in `active` only.
    void judge_channels(std::span<const float> rms);

    // One mono sample per whole frame, into `mono` (its storage is reused).
    // One channel (or none): the samples as they are. Fewer samples than a
    // frame: nothing, the state untouched. More than two channels with any
    // active: the active channel with the largest smoothed RMS (the later
    // one on a tie), unscaled. Otherwise the mean of the active channels, or
    // of all channels when none is active.
    void to_mono(std::span<const float> samples, std::size_t channels, std::vector<float>& mono);
    std::vector<float> to_mono(std::span<const float> samples, std::size_t channels);
};

// The RMS of each channel over the buffer's whole frames (channels >= 1).
std::vector<float> channel_rms(std::span<const float> samples, std::size_t channels);

// The largest per-channel RMS of the buffer (NaN values skipped, so never
// below 0); 0 without a whole frame. A channel count of 0 counts as 1.
float loudest_channel_rms(std::span<const float> samples, std::size_t channels);

// How loud an RMS value shows, 0..1: (20 log10(x) + 55) / 43, clamped, so
// -55 dBFS and below show 0 and -12 dBFS and above show 1; 0 for values
// that are not above 0.
float display_level(float rms);

// The microphone shows this many times louder (about 12 dB).
inline constexpr float mic_level_gain = 4.0f;
// The level callback runs at most once per this interval.
inline constexpr std::chrono::milliseconds level_callback_interval{50};

// Called with (microphone level, system level), both display levels.
using LevelCallback = std::function<void(float mic_level, float system_level)>;

struct LevelReadings {
    float mic_level = 0;     // display level of the latest microphone buffer
    float system_level = 0;  // display level of the latest system buffer
    float mic_peak = 0;      // highest raw RMS since the start
    float system_peak = 0;
};

// The levels of one recording, shared by its recorder and its capture
// threads. Every member is guarded by one lock, held only to copy or update
// values; the callback runs outside it.
class LevelMeter {
public:
    // A microphone recorder passes a callback; meetings have none.
    explicit LevelMeter(std::shared_ptr<const LevelCallback> callback = nullptr)
        : level_callback_(std::move(callback)) {}

    LevelReadings readings() const {
        std::lock_guard lock(mutex_);
        return readings_;
    }

    // Takes one buffer's loudest_channel_rms for the microphone track, the
    // system track or both: the display levels (the microphone's after
    // mic_level_gain) and the peaks (a NaN leaves a peak as it is). With a
    // callback whose last call is absent or at least level_callback_interval
    // old, calls it (on this thread, after the lock is released) with both
    // display levels.
    void update(std::optional<float> mic_rms, std::optional<float> system_rms,
                std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const LevelCallback> level_callback_;             // guarded by mutex_
    std::optional<std::chrono::steady_clock::time_point> last_emit_;  // guarded by mutex_
    LevelReadings readings_;                                          // guarded by mutex_
};

}  // namespace norv
