/*
 * Works out one gain from a track's peak and RMS, and compares two tracks window by window in dB.
 * The gain is applied to a copy or in place through the same helper, so both give equal samples,
 * and it can be divided out again. The comparison turns times into sample windows, flags the words
 * that are quieter in the microphone track by the threshold, smooths the flags and splits the
 * segments at them. An empty optional means there is nothing to apply or nothing to compare.
 */
#include "levels.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "dsp_saturate.h"
#include "norv-asr/track_merge.h"

namespace norv {

using dsp::saturating_add;
using dsp::saturating_sub;
using dsp::signed_length;

std::optional<float> level_gain(std::span<const float> input) {
    if (input.empty()) return std::nullopt;
    float peak = 0.0f;
    // Summed in double, as a float sum over a long track would lose the small squares.
    double squares = 0.0;
    for (const float v : input) {
        const float magnitude = std::fabs(v);
        if (magnitude > peak) peak = magnitude;  // NaN never compares greater
        squares += static_cast<double>(v) * v;
    }
    const auto rms = static_cast<float>(std::sqrt(squares / static_cast<double>(input.size())));
    if (rms <= 0.0005f || !(peak > 0.0f)) return std::nullopt;
    const float by_peak = 0.97f / peak;
    const float by_rms = 0.12f / rms;
    // The order of the arguments matters: a NaN sample makes the RMS gain NaN, and std::min then
    // returns its first argument, the gain by peak.
    float gain = std::isnan(by_peak) ? by_rms : std::min(by_peak, by_rms);
    gain = std::min(gain, 8.0f);
    if (gain <= 1.05f) return std::nullopt;
    return gain;
}

namespace {

// `out` must be at least as long as `input` and may be the same memory, since each sample is read
// before its own place is written.
void scaled_into(std::span<const float> input, float gain, std::span<float> out) {
    std::transform(input.begin(), input.end(), out.begin(),
                   [gain](float v) { return std::clamp(v * gain, -1.0f, 1.0f); });
}

}  // namespace

Samples normalize_level(Samples samples) {
    if (!samples) return samples;
    const auto gain = level_gain(*samples);
    if (!gain) return samples;
    // A new buffer, because other holders may share the old one and must not see their samples
    // change.
    auto scaled = std::make_shared<std::vector<float>>(samples->size());
    scaled_into(*samples, *gain, *scaled);
    return scaled;
}

// The returned gain is what unlevel_in_place needs later to restore the track.
std::optional<float> level_in_place(std::span<float> samples) {
    const auto gain = level_gain(samples);
    if (gain) scaled_into(samples, *gain, samples);
    return gain;
}

void unlevel_in_place(std::span<float> samples, float gain) {
    // The gain is at most 0.97 / peak, so levelling clamped nothing.
    for (float& v : samples) v /= gain;
}

// 16 samples per millisecond: 250 ms is sample 4000.
std::int64_t samples_at_ms(std::int64_t ms) {
    return dsp::saturating_int64(static_cast<double>(ms) / 1000.0 * 16000.0);
}

namespace {

// [max(start, 0), min(max(start, 0) + count, length)) of a track, or none
// when it starts at or past the end.
std::optional<std::span<const float>> track_window(std::span<const float> track, std::int64_t start,
                                                   std::int64_t count) {
    const std::int64_t length = signed_length(track.size());
    if (start >= length) return std::nullopt;
    const std::int64_t first = std::max<std::int64_t>(start, 0);
    // Compares with the room left instead of adding first, which could overflow for a huge count.
    // With length 1000, first 900 and count 400 the window is the last 100 samples.
    const std::int64_t end = count > length - first ? length : first + count;
    return track.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first));
}

// The window must not be empty, or the mean divides by zero; windows_difference checks this. The
// floor turns digital silence into -180 dB instead of minus infinity.
float level_db(std::span<const float> window) {
    double squares = 0.0;
    for (const float v : window) squares += static_cast<double>(v) * v;
    const auto rms = static_cast<float>(std::sqrt(squares / static_cast<double>(window.size())));
    return 20.0f * std::log10(std::max(rms, 1e-9f));
}

// The difference over `count` samples from `mic_start` and `other_start`.
std::optional<float> windows_difference(std::span<const float> mic, std::span<const float> other,
                                        std::int64_t mic_start, std::int64_t other_start,
                                        std::int64_t count) {
    if (count <= 0) return std::nullopt;
    const auto mic_window = track_window(mic, mic_start, count);
    if (!mic_window || mic_window->empty()) return std::nullopt;
    const auto other_window = track_window(other, other_start, count);
    if (!other_window || other_window->empty()) return std::nullopt;
    // The windows can differ in length when one is cut at its track's end; RMS is a mean, so the
    // levels still compare.
    return level_db(*mic_window) - level_db(*other_window);
}

}  // namespace

std::optional<float> level_difference_db(std::span<const float> mic, std::span<const float> other,
                                         std::int64_t start_ms, std::int64_t end_ms, std::int64_t offset_ms) {
    if (mic.empty() || other.empty()) return std::nullopt;
    const std::int64_t duration = saturating_sub(end_ms, start_ms);
    if (duration <= 0) return std::nullopt;
    // Both windows get the same count, taken from the duration. A span of 1000-1500 ms with offset
    // 200 reads 8000 samples from 16000 in `mic` and from 19200 in `other`.
    return windows_difference(mic, other, samples_at_ms(start_ms),
                              samples_at_ms(saturating_add(start_ms, offset_ms)), samples_at_ms(duration));
}

std::vector<std::optional<float>> level_differences(const std::vector<EngineSegment>& segments,
                                                    std::span<const float> mic, std::span<const float> other,
                                                    std::int64_t offset_ms) {
    std::vector<std::optional<float>> differences;
    differences.reserve(segments.size());
    for (const EngineSegment& segment : segments)
        differences.push_back(level_difference_db(mic, other, segment.start_ms, segment.end_ms, offset_ms));
    return differences;
}

// With a threshold of -9, a word at -40 dB in `mic` and -28 dB in `other` differs by -12 and is
// marked; at -35 dB it differs by -7 and is not.
std::vector<bool> bleed_word_flags(const EngineSegment& segment, std::span<const float> mic,
                                   std::span<const float> other, std::int64_t offset_ms, float threshold_db) {
    std::vector<bool> flags;
    if (!segment.words) return flags;
    flags.reserve(segment.words->size());
    for (const EngineWord& word : *segment.words) {
        const std::int64_t duration = saturating_sub(word.end_ms, word.start_ms);
        std::optional<float> difference;
        if (duration >= 1)
            difference = windows_difference(mic, other, samples_at_ms(word.start_ms),
                                            samples_at_ms(saturating_add(word.start_ms, offset_ms)),
                                            samples_at_ms(duration));
        // A NaN difference compares false: never marked.
        flags.push_back(difference && threshold_db >= *difference);
    }
    return flags;
}

std::vector<EngineSegment> drop_bleed_words(const std::vector<EngineSegment>& segments,
                                            std::span<const float> mic, std::span<const float> other,
                                            std::int64_t offset_ms, float threshold_db) {
    std::vector<EngineSegment> kept;
    kept.reserve(segments.size());
    for (const EngineSegment& segment : segments) {
        if (!segment.words) {
            kept.push_back(segment);
            continue;
        }
        const std::vector<bool> marked = bleed_word_flags(segment, mic, other, offset_ms, threshold_db);
        // The cuts follow the smoothed marks, so smoothing has to come before the split.
        const std::vector<std::uint8_t> flags =
            smooth_word_flags(std::vector<std::uint8_t>(marked.begin(), marked.end()));
        for (EngineSegment& piece : split_at_dropped_words(segment, flags)) kept.push_back(std::move(piece));
    }
    return kept;
}

}  // namespace norv
