// Where a track has speech, by frame energy, and the track with its long
// silences cut out, for engines that pay by the second of audio.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace norv {

// One kept range of the input and where it lies in the shortened audio, in
// seconds.
struct KeptSpan {
    double source_start = 0;
    double compact_start = 0;
    double duration = 0;
    friend bool operator==(const KeptSpan&, const KeptSpan&) = default;
};

struct NoSpeech {
    friend bool operator==(const NoSpeech&, const NoSpeech&) = default;
};
// Nothing to gain: empty input, no rate, no range left, or the shortened
// audio would last 90% of the input or more.
struct Unchanged {
    friend bool operator==(const Unchanged&, const Unchanged&) = default;
};
// The kept ranges joined by 0.6 s of silence, at the input's rate, and the
// map back to the input, in time order.
struct Compacted {
    std::vector<float> audio;
    std::vector<KeptSpan> spans;
    friend bool operator==(const Compacted&, const Compacted&) = default;
};
using SpeechCompaction = std::variant<NoSpeech, Unchanged, Compacted>;

// Speech spans as (start, end) seconds, increasing, not overlapping.
using SpeechSpans = std::vector<std::pair<double, double>>;

// The 20 ms frame energies of `samples` judged against three times their
// 20th percentile (at least 0.004).
SpeechCompaction silence_spans(std::span<const float> samples, double sample_rate);

// Frames of `energies` (one per `frame_step` samples) at or above the
// threshold, joined across pauses of up to 1 s and padded by 100 ms.
SpeechSpans speech_spans(std::span<const float> energies, std::size_t frame_step, std::size_t sample_count,
                         double sample_rate);

}  // namespace norv
