// Track levels: the peak and loudness normalisation every transcription path
// applies before an engine hears a track, and the comparison of the
// microphone with the other track that finds loudspeaker bleed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "norv-asr/engine.h"

namespace norv {

// Quiet tracks raised towards a peak of 0.97 or an RMS of 0.12, whichever
// comes first, by at most 8 times; silence (RMS at most 0.0005), loud tracks
// and gains of at most 1.05 give back the same shared buffer, unchanged.
// A null buffer comes back as it is.
Samples normalize_level(Samples samples);

// The gain normalize_level applies to `samples`, or none when it leaves them
// as they are.
std::optional<float> level_gain(std::span<const float> samples);

// normalize_level over a track the caller owns, in place: its gain, or none
// when the track stays as it is.
std::optional<float> level_in_place(std::span<float> samples);

// The level of a track levelled by `gain` taken back off it, in place: the
// track as recorded, each sample within a rounding of its first value.
void unlevel_in_place(std::span<float> samples, float gain);

// The sample index of a time in ms at 16 kHz: truncated, saturating, NaN 0.
std::int64_t samples_at_ms(std::int64_t ms);

// The level of `mic` minus that of `other` in dB over [start_ms, end_ms),
// shifted by offset_ms in the other track. Each level is 20 log10 of the
// window's RMS, floored at 1e-9. None when a track is empty, the span is
// empty, or a window starts past its track's end.
std::optional<float> level_difference_db(std::span<const float> mic, std::span<const float> other,
                                         std::int64_t start_ms, std::int64_t end_ms, std::int64_t offset_ms);

// level_difference_db over each segment's span, in order.
std::vector<std::optional<float>> level_differences(const std::vector<EngineSegment>& segments,
                                                    std::span<const float> mic, std::span<const float> other,
                                                    std::int64_t offset_ms);

// Whether each word of `segment` is louder in the other track by at least
// -threshold_db (microphone level - other level <= threshold_db), before
// smoothing. Words without both windows are not marked.
std::vector<bool> bleed_word_flags(const EngineSegment& segment, std::span<const float> mic,
                                   std::span<const float> other, std::int64_t offset_ms, float threshold_db);

// The segments without the words that were louder in the other track: the
// marks smoothed and the segments cut at the marked words. Segments without
// word timings stay as they are. The callers pass -9 dB.
std::vector<EngineSegment> drop_bleed_words(const std::vector<EngineSegment>& segments,
                                            std::span<const float> mic, std::span<const float> other,
                                            std::int64_t offset_ms, float threshold_db);

}  // namespace norv
