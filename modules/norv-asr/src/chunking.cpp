/*
 * Turns speech spans given in milliseconds into sample ranges of limited length. chunk_at_silence
 * pads the spans, sorts them and joins neighbours into regions, then splits each region over the
 * limit at a quiet frame picked by cut_point. energy_speech_spans makes such spans from the audio
 * alone, by measuring loudness frame by frame. Nothing is kept between calls.
 */
#include "norv-asr/chunking.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "norv-asr/engine.h"
#include "norv-asr/silence.h"
#include "speech_rate.h"

namespace norv {
namespace {

constexpr std::uint64_t frame_samples = 320;  // 20 ms
constexpr std::uint64_t longest_search_window = 128000;

// Zero and negative times give 0, and a product too large for 64 bits gives the maximum instead of
// wrapping round to a small count.
std::uint64_t ms_to_samples(std::int64_t ms) {
    if (ms <= 0) {
        return 0;
    }
    const auto value = static_cast<std::uint64_t>(ms);
    constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / samples_per_ms;
    return value > limit ? std::numeric_limits<std::uint64_t>::max() : value * samples_per_ms;
}

// Reads a full frame, so start + 320 must not pass the end of samples.
double frame_energy(std::span<const float> samples, std::uint64_t start) {
    double sum = 0.0;
    for (std::uint64_t i = start; i < start + frame_samples; ++i) {
        const double v = samples[i];
        sum += v * v;
    }
    return sum;
}

// Where a region longer than the limit is cut: the centre of the quietest
// frame in the last stretch before the limit, the earliest of equals.
std::uint64_t cut_point(std::span<const float> samples, std::uint64_t start, std::uint64_t max_chunk) {
    const std::uint64_t limit = start + max_chunk;
    // At most half the chunk is searched, so a cut lies past start + max_chunk / 2 and the
    // caller's loop gains ground. With start 0 and max_chunk 480000 the search covers 352000 to
    // 480000, and a cut in its first frame falls at 352160.
    const std::uint64_t window = std::min(max_chunk / 2, longest_search_window);
    std::uint64_t best = limit;
    double best_energy = std::numeric_limits<double>::infinity();
    for (std::uint64_t frame = limit - window; frame + frame_samples <= limit; frame += frame_samples) {
        const double energy = frame_energy(samples, frame);
        if (energy < best_energy) {
            best_energy = energy;
            best = frame + frame_samples / 2;
        }
    }
    return best;
}

struct Range {
    std::uint64_t start;
    std::uint64_t end;
};

}  // namespace

std::vector<Chunk> chunk_at_silence(std::span<const float> samples, std::span<const SpeechSpan> spans,
                                    const ChunkPlan& plan) {
    std::vector<Chunk> chunks;
    if (samples.empty()) {
        return chunks;
    }
    const std::uint64_t total = samples.size();
    const std::uint64_t max_chunk = std::max<std::uint64_t>(ms_to_samples(plan.max_chunk_ms), 16000);
    const std::uint64_t gap = ms_to_samples(plan.merge_gap_ms);
    const std::uint64_t pad = ms_to_samples(plan.pad_ms);

    std::vector<Range> ranges;
    ranges.reserve(spans.size());
    for (const SpeechSpan& span : spans) {
        const std::uint64_t start = ms_to_samples(span.start_ms);
        const std::uint64_t end = ms_to_samples(span.end_ms);
        // end >= total is tested first because total - end would wrap otherwise. A range starting
        // at or past the end of the audio comes out empty and is dropped.
        const Range range{start > pad ? start - pad : 0,
                          end >= total || pad >= total - end ? total : end + pad};
        if (range.end > range.start) {
            ranges.push_back(range);
        }
    }
    if (ranges.empty()) {
        return chunks;
    }
    std::ranges::sort(ranges, [](const Range& a, const Range& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });

    std::vector<Range> regions;
    for (const Range& range : ranges) {
        if (!regions.empty()) {
            // Overlapping or touching ranges join whatever their length, since the split below
            // handles that. Across a gap the result must fit: with gap 8000 and limit 480000,
            // 0-400000 and 404000-470000 become one, but a second range ending at 490000 stays
            // apart.
            Range& last = regions.back();
            const std::uint64_t joined_end = std::max(last.end, range.end);
            if (range.start <= last.end ||
                (range.start - last.end <= gap && joined_end - last.start <= max_chunk)) {
                last.end = joined_end;
                continue;
            }
        }
        regions.push_back(range);
    }

    for (const Range& region : regions) {
        std::uint64_t start = region.start;
        // The cut ends one chunk and starts the next, so no sample of the region is lost or
        // repeated.
        while (region.end - start > max_chunk) {
            const std::uint64_t cut = cut_point(samples, start, max_chunk);
            chunks.push_back({start, cut});
            start = cut;
        }
        if (region.end > start) {
            chunks.push_back({start, region.end});
        }
    }
    return chunks;
}

std::vector<SpeechSpan> energy_speech_spans(std::span<const float> samples) {
    std::vector<float> energies;
    energies.reserve(samples.size() / frame_samples + 1);
    for (std::size_t start = 0; start < samples.size(); start += frame_samples) {
        const std::size_t n = std::min<std::size_t>(frame_samples, samples.size() - start);
        double sum = 0.0;
        for (std::size_t i = start; i < start + n; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        // Dividing by n, not by the frame length, keeps a short last frame comparable with full
        // ones.
        energies.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(n))));
    }
    std::vector<SpeechSpan> spans;
    for (const auto& [start, end] : speech_spans(energies, frame_samples, samples.size(), sample_rate)) {
        spans.push_back({seconds_to_ms(start), seconds_to_ms(end)});
    }
    return spans;
}

}  // namespace norv
