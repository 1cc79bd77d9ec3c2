// Planning the pieces of a track an offline recognizer decodes: the speech
// spans, padded, joined where they lie close, and cut at the quietest 20 ms
// frame where a joined span is longer than the recognizer takes at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "norv-asr/silero_vad.h"

namespace norv {

// Durations in milliseconds; negative values count as 0.
struct ChunkPlan {
    std::int64_t max_chunk_ms;  // longest chunk (at least one second is always allowed)
    std::int64_t merge_gap_ms;  // largest pause kept inside one chunk
    std::int64_t pad_ms;        // context added before and after every span
};

// Sample indices at 16 kHz into the planned buffer, end exclusive.
struct Chunk {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const Chunk&, const Chunk&) = default;
};

// The chunks to decode, ascending, not overlapping, none empty; the audio
// between them is skipped. `spans` are in milliseconds of the 16 kHz samples
// and may come in any order.
std::vector<Chunk> chunk_at_silence(std::span<const float> samples, std::span<const SpeechSpan> spans,
                                    const ChunkPlan& plan);

// Speech spans of 16 kHz samples told by signal energy alone, for when no
// voice activity detector is available.
std::vector<SpeechSpan> energy_speech_spans(std::span<const float> samples);

}  // namespace norv
