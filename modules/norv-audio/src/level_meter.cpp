/*
 * Measures interleaved float samples and mixes them down to mono. RMS values per channel feed
 * DownmixState, which smooths them across buffers to decide which channels count before it mixes.
 * LevelMeter takes RMS values, keeps display levels and peaks under its mutex, and hands levels to
 * a callback no more often than the set interval. A DownmixState carries its smoothing from call
 * to call, so it belongs to one stream whose buffers arrive in order.
 */
#include "norv-audio/level_meter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace norv {

namespace {

// The per-channel RMS into `rms` (one value per channel), summing in
// `sums` (as many).
// The sums of squares of a buffer of `Channels` channels, four frames at a
// time into four sums per channel, so that the additions need not wait for
// each other.
template <std::size_t Channels>
void sum_squares(const float* samples, std::size_t frames, std::span<double> sums) {
    // Double sums: the square of a float fits a double exactly, so small samples are not lost
    // beside a large total.
    double partial[4][Channels] = {};
    std::size_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            const float* frame = samples + (f + k) * Channels;
            for (std::size_t c = 0; c < Channels; ++c)
                partial[k][c] += static_cast<double>(frame[c]) * frame[c];
        }
    }
    // The one to three frames left over go into the first partial sum. With 10 frames, the loop
    // above takes 0 to 7 and this one takes 8 and 9.
    for (; f < frames; ++f) {
        const float* frame = samples + f * Channels;
        for (std::size_t c = 0; c < Channels; ++c) partial[0][c] += static_cast<double>(frame[c]) * frame[c];
    }
    for (std::size_t c = 0; c < Channels; ++c) {
        sums[c] = (partial[0][c] + partial[1][c]) + (partial[2][c] + partial[3][c]);
    }
}

// Both spans must hold at least `channels` values; their old contents do not matter. Samples past
// the last whole frame are ignored: 7 samples in 2 channels count as 3 frames. With no whole frame
// each RMS is 0.
void channel_rms_into(std::span<const float> samples, std::size_t channels, std::span<double> sums,
                      std::span<float> rms) {
    std::fill(sums.begin(), sums.end(), 0.0);
    // Zero channels gives zero frames instead of a division by zero, and the loops below then do
    // nothing.
    const std::size_t frames = channels == 0 ? 0 : samples.size() / channels;
    // Mono and stereo take the unrolled path, where the channel count is known at compile time;
    // other counts use one running sum per channel.
    if (channels == 1) {
        sum_squares<1>(samples.data(), frames, sums);
    } else if (channels == 2) {
        sum_squares<2>(samples.data(), frames, sums);
    } else {
        for (std::size_t f = 0; f < frames; ++f) {
            const float* frame = samples.data() + f * channels;
            for (std::size_t c = 0; c < channels; ++c) {
                sums[c] += static_cast<double>(frame[c]) * frame[c];
            }
        }
    }
    for (std::size_t c = 0; c < channels; ++c) {
        rms[c] = frames > 0 ? static_cast<float>(std::sqrt(sums[c] / static_cast<double>(frames))) : 0.0f;
    }
}

// Capture buffers have at most this many channels: their RMS values live
// on the stack, so a buffer's meter and downmix allocate nothing.
constexpr std::size_t stack_channels = 8;

// Calls `use` with the per-channel RMS of the buffer.
template <typename Use>
auto with_channel_rms(std::span<const float> samples, std::size_t channels, Use&& use) {
    // The span passed to `use` points into local storage, so it must not be kept after the call.
    // The arrays start uninitialised, which works because channel_rms_into writes each entry it is
    // given before it is read.
    if (channels <= stack_channels) {
        std::array<double, stack_channels> sums;
        std::array<float, stack_channels> rms;
        channel_rms_into(samples, channels, std::span(sums).first(channels), std::span(rms).first(channels));
        return use(std::span<const float>(rms).first(channels));
    }
    std::vector<double> sums(channels);
    std::vector<float> rms(channels);
    channel_rms_into(samples, channels, sums, rms);
    return use(std::span<const float>(rms));
}

}  // namespace

// Returns an owned copy for callers that keep the values; the buffer paths in this namespace use
// with_channel_rms to avoid the allocation.
std::vector<float> channel_rms(std::span<const float> samples, std::size_t channels) {
    std::vector<double> sums(channels);
    std::vector<float> rms(channels);
    channel_rms_into(samples, channels, sums, rms);
    return rms;
}

namespace {

// The largest value, values that are not numbers skipped; 0 at least.
float largest(std::span<const float> values) {
    float out = 0.0f;
    for (float v : values) {
        // A comparison with NaN is false, so NaN is passed over, and starting from 0 makes an
        // empty list give 0.
        if (v > out) {
            out = v;
        }
    }
    return out;
}

}  // namespace

// Returns a copy of the flags, one per channel: 1 for a channel in the mix, 0 for one left out.
std::vector<std::uint8_t> DownmixState::update_active_channels(std::span<const float> rms) {
    judge_channels(rms);
    return active;
}

// Updates smoothed_rms and active from one buffer's RMS values. to_mono runs it once per buffer
// that has whole frames, so the smoothing advances per buffer and not per unit of time.
void DownmixState::judge_channels(std::span<const float> rms) {
    // The first buffer, or a changed channel count, starts over from the raw values with no
    // channel active. The join test below still runs in the same call, so a loud channel is in the
    // mix from its first buffer.
    if (smoothed_rms.size() != rms.size() || active.size() != rms.size()) {
        smoothed_rms.assign(rms.begin(), rms.end());
        active.assign(rms.size(), 0);
    } else {
        for (std::size_t c = 0; c < rms.size(); ++c) {
            smoothed_rms[c] = downmix_keep * smoothed_rms[c] + downmix_take * rms[c];
        }
    }
    // The share bounds are relative to the loudest smoothed channel, so it is found after all
    // channels are updated and before any is judged.
    const float loudest = largest(smoothed_rms);
    for (std::size_t c = 0; c < rms.size(); ++c) {
        const float s = smoothed_rms[c];
        // Joining and leaving have different bounds, so a channel near
        // one of them does not flicker in and out of the mix.
        if (active[c]) {
            if (s <= leave_floor || s < loudest * leave_share) {
                active[c] = 0;
            }
        } else if (s > join_floor && s >= loudest * join_share) {
            active[c] = 1;
        }
    }
}

// Writes one value per whole frame into `mono`, reusing its storage. With up to one channel the
// samples are copied as they are and the channel state stays unchanged.
void DownmixState::to_mono(std::span<const float> samples, std::size_t channels, std::vector<float>& mono) {
    if (channels <= 1) {
        mono.assign(samples.begin(), samples.end());
        return;
    }
    const std::size_t frames = samples.size() / channels;
    // A buffer without a whole frame must not reach the smoothing, where its zero RMS values would
    // pull the channels down.
    if (frames == 0) {
        mono.clear();
        return;
    }
    with_channel_rms(samples, channels, [this](std::span<const float> rms) { judge_channels(rms); });
    const std::vector<std::uint8_t>& now_active = active;
    const auto count = static_cast<std::size_t>(std::count(now_active.begin(), now_active.end(), 1));
    mono.resize(frames);
    if (channels > 2 && count > 0) {
        // Several microphones or a surround source: the loudest one alone
        // keeps its words clear, where a mix would blur them.
        std::size_t pick = channels;
        // `pick == channels` means nothing is picked yet. On equal loudness the later channel wins
        // because of >=.
        for (std::size_t c = 0; c < channels; ++c) {
            if (now_active[c] && (pick == channels || smoothed_rms[c] >= smoothed_rms[pick])) {
                pick = c;
            }
        }
        for (std::size_t f = 0; f < frames; ++f) {
            mono[f] = samples[f * channels + pick];
        }
        return;
    }
    // Mean of the active channels, or of all channels when none is active, so quiet input is still
    // passed on. In stereo with only the left active the scale is 1 and the result is the left
    // channel; with both active, 0.2 and 0.4 give 0.3.
    const float scale = 1.0f / static_cast<float>(count > 0 ? count : channels);
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = samples.data() + f * channels;
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) {
            if (count == 0 || now_active[c]) {
                sum += frame[c];
            }
        }
        mono[f] = sum * scale;
    }
}

std::vector<float> DownmixState::to_mono(std::span<const float> samples, std::size_t channels) {
    std::vector<float> mono;
    to_mono(samples, channels, mono);
    return mono;
}

// Stateless, so it does not disturb a DownmixState. Zero channels is read as mono, and less than
// one frame gives 0.
float loudest_channel_rms(std::span<const float> samples, std::size_t channels) {
    if (channels == 0) {
        channels = 1;
    }
    if (samples.size() < channels) {
        return 0.0f;
    }
    return with_channel_rms(samples, channels, [](std::span<const float> rms) { return largest(rms); });
}

float display_level(float rms) {
    // Written as a negated test so that NaN is caught along with zero and negative values, before
    // the logarithm.
    if (!(rms > 0.0f)) {
        return 0.0f;
    }
    // Linear in decibels: -55 dB and below gives 0, -12 dB and above gives 1. An RMS of 0.01 is
    // -40 dB, so (-40 + 55) / 43 is about 0.35.
    return std::clamp((20.0f * std::log10(rms) + 55.0f) / 43.0f, 0.0f, 1.0f);
}

// An absent value leaves that side's level and peak as they were, so two tracks can each report
// their own half. Peaks keep the raw RMS, while levels are display values and the gain applies to
// the microphone level alone.
void LevelMeter::update(std::optional<float> mic_rms, std::optional<float> system_rms,
                        std::chrono::steady_clock::time_point now) {
    std::shared_ptr<const LevelCallback> callback;
    LevelReadings readings;
    {
        std::lock_guard lock(mutex_);
        LevelReadings& r = readings_;
        if (mic_rms) {
            r.mic_level = display_level(mic_level_gain * *mic_rms);
            if (*mic_rms > r.mic_peak) {
                r.mic_peak = *mic_rms;
            }
        }
        if (system_rms) {
            r.system_level = display_level(*system_rms);
            if (*system_rms > r.system_peak) {
                r.system_peak = *system_rms;
            }
        }
        // last_emit_ moves under the same lock as the check, so two threads cannot both emit for
        // one interval. Updates in between still change the readings but are not queued for the
        // callback.
        if (level_callback_ && (!last_emit_ || now - *last_emit_ >= level_callback_interval)) {
            last_emit_ = now;
            // The callback runs after the lock is gone, so it may use the meter itself. The shared
            // pointer keeps it alive if it is replaced meanwhile, and the copied readings belong
            // to one moment.
            callback = level_callback_;
            readings = r;
        }
    }
    if (callback) {
        (*callback)(readings.mic_level, readings.system_level);
    }
}

}  // namespace norv
