/*
 * Finds the speech in a recording by its loudness and builds a shorter copy in which long silences
 * become fixed pauses. silence_spans measures the energy of 20 ms frames, speech_spans turns the
 * energies into padded time spans, and silence_spans then cuts those spans out and records where
 * each came from, so that times in the short copy can be mapped back. If there is nothing to work
 * on or too little to gain, the caller is told to keep the original audio.
 */
#include "norv-asr/silence.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norv {

namespace {

// A non-negative count from a double: truncated, NaN and negatives 0, too
// large the largest count.
std::size_t count_from(double value) {
    // Written as a negated comparison because NaN fails every comparison and so lands here too.
    if (!(value > 0)) return 0;
    // Converting a double beyond the range of the target type is undefined, so large values are
    // caught before the cast.
    if (value >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(value);
}

}  // namespace

SpeechSpans speech_spans(std::span<const float> energies, std::size_t frame_step, std::size_t sample_count,
                         double sample_rate) {
    if (energies.empty() || frame_step == 0 || !(sample_rate > 0)) return {};

    std::vector<float> sorted(energies.begin(), energies.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](float a, float b) { return a < b; });
    // The energy a fifth of the way up the sorted list stands for the background noise: with 10
    // frames, index 2, the third quietest.
    const auto index = std::min(
        static_cast<std::size_t>(std::floor(0.2 * static_cast<double>(sorted.size()))), sorted.size() - 1);
    // Speech must be three times the background, and at least 0.004 so that near-digital silence
    // does not count. A background of 0.01 gives 0.03; one of 0.001 gives 0.004.
    const float threshold = std::max(3.0f * sorted[index], 0.004f);

    // Spans in samples.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    bool open = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < energies.size(); ++i) {
        const bool speech = energies[i] >= threshold;
        const std::size_t at = i * frame_step;
        if (speech && !open) {
            open = true;
            start = at;
        } else if (!speech && open) {
            open = false;
            spans.emplace_back(start, at);
        }
    }
    // Speech that lasts to the end closes at the true sample count, since the last frame may be
    // shorter than frame_step.
    if (open) spans.emplace_back(start, sample_count);
    if (spans.empty()) return {};

    // One second in samples. Gaps up to and including this are bridged, and they are measured
    // before padding: a gap of 1.1 s stays a gap although padding narrows it to 0.9 s.
    const std::size_t max_gap = count_from(sample_rate);
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (const auto& span : spans) {
        if (!merged.empty()) {
            const std::size_t last_end = merged.back().second;
            const std::size_t gap = span.first > last_end ? span.first - last_end : 0;
            if (gap <= max_gap) {
                merged.back().second = span.second;
                continue;
            }
        }
        merged.push_back(span);
    }

    // A margin of 0.1 s on both sides keeps soft starts and endings. The subtraction and the
    // addition are checked first because unsigned counts would wrap around.
    const std::size_t pad = count_from(0.1 * sample_rate);
    std::vector<std::pair<std::size_t, std::size_t>> padded;
    for (const auto& [s0, e0] : merged) {
        const std::size_t s = s0 > pad ? s0 - pad : 0;
        const std::size_t e =
            std::min(e0 > std::numeric_limits<std::size_t>::max() - pad ? e0 : e0 + pad, sample_count);
        if (!padded.empty() && s <= padded.back().second) {
            padded.back().second = std::max(padded.back().second, e);
        } else {
            padded.emplace_back(s, e);
        }
    }

    SpeechSpans seconds;
    seconds.reserve(padded.size());
    for (const auto& [s, e] : padded) {
        seconds.emplace_back(static_cast<double>(s) / sample_rate, static_cast<double>(e) / sample_rate);
    }
    return seconds;
}

SpeechCompaction silence_spans(std::span<const float> samples, double sample_rate) {
    if (samples.empty() || !(sample_rate > 0)) return Unchanged{};

    // 320 samples at 16 kHz. The minimum of 1 keeps the loop over the samples advancing at very
    // low rates.
    const std::size_t frame = std::max<std::size_t>(count_from(0.02 * sample_rate), 1);
    std::vector<float> energies;
    energies.reserve(samples.size() / frame + 1);
    for (std::size_t at = 0; at < samples.size(); at += frame) {
        const std::size_t n = std::min(frame, samples.size() - at);
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[at + i]) * samples[at + i];
        // Root mean square over the samples actually present, so a short last frame is not made to
        // look quieter.
        energies.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(n))));
    }

    const SpeechSpans spans = speech_spans(energies, frame, samples.size(), sample_rate);
    if (spans.empty()) return NoSpeech{};

    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& [s, e] : spans) {
        const std::size_t start = count_from(s * sample_rate);
        const std::size_t end = std::min(count_from(e * sample_rate), samples.size());
        if (end > start) ranges.emplace_back(start, end);
    }
    if (ranges.empty()) return Unchanged{};

    const std::size_t pause = count_from(0.6 * sample_rate);
    // Taken from the truncated sample count, not from 0.6, so that cursor agrees with the zeros
    // really inserted.
    const double pause_seconds = static_cast<double>(pause) / sample_rate;
    Compacted compacted;
    double cursor = 0;
    std::size_t total = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto [s, e] = ranges[i];
        if (i > 0) {
            cursor += pause_seconds;
            total += pause;
        }
        const double duration = static_cast<double>(e - s) / sample_rate;
        // Holds source start, start in the short copy, and duration. Speech at 1 to 2 s and 6 to 8
        // s gives {1, 0, 1} and {6, 1.6, 2}, with 3.6 s in total.
        compacted.spans.push_back({static_cast<double>(s) / sample_rate, cursor, duration});
        cursor += duration;
        total += e - s;
    }
    // Shortening must save more than a tenth, pauses included: of 10 s, a result of 9 s or more is
    // refused. The test comes before any audio is copied.
    if (static_cast<double>(total) / sample_rate >=
        0.9 * (static_cast<double>(samples.size()) / sample_rate)) {
        return Unchanged{};
    }

    compacted.audio.reserve(total);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (i > 0) compacted.audio.insert(compacted.audio.end(), pause, 0.0f);
        compacted.audio.insert(compacted.audio.end(),
                               samples.begin() + static_cast<std::ptrdiff_t>(ranges[i].first),
                               samples.begin() + static_cast<std::ptrdiff_t>(ranges[i].second));
    }
    return compacted;
}

}  // namespace norv
