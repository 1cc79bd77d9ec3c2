// Echo removal between the two tracks of a meeting: loudspeaker sound leaks
// into the microphone, so the microphone's transcript repeats what the other
// side said. All pure; inputs are never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norv-asr/engine.h"

namespace norv {

struct MergeParams {
    // Least time overlap, as a share of the shorter segment, to overlap.
    double overlap_ratio = 0.35;
    // Least share of shared distinct words, of the smaller word set.
    double word_overlap_ratio = 0.45;
    std::size_t min_shared_words = 4;
    // A short microphone segment this much louder than the other side stays.
    float keep_margin_db = 10.0F;
    // An overlapping short microphone segment this much quieter goes.
    float drop_margin_db = -9.0F;
};

// The distinct words of a text: lower-cased, split at every character that
// is not a letter or digit, empty pieces dropped. Sorted, without repeats.
std::vector<std::string> word_set(std::string_view text);

// A segment with its word set (as word_set gives it: sorted, no repeats).
struct SegmentWords {
    EngineSegment segment;
    std::vector<std::string> words;
    friend bool operator==(const SegmentWords&, const SegmentWords&) = default;
};

// Each segment with the word set of its text, in order.
std::vector<SegmentWords> segment_word_sets(std::vector<EngineSegment> segments);

// The pieces, in order, that have a word (of word_set) not in `known`
// (sorted, no repeats); a piece without words goes, and with `known` empty
// every piece with words stays.
std::vector<EngineSegment> keep_pieces_with_new_words(std::vector<EngineSegment> pieces,
                                                      std::span<const std::string> known);

// Time overlap of the two segments divided by the shorter duration (at least
// 1 ms) reaches `ratio`.
bool segments_overlap(const EngineSegment& a, const EngineSegment& b, double ratio);

// The two segments are the same speech: they overlap by `overlap_ratio`, and
// their word sets (as word_set gives them) share at least `min_shared_words`
// words and at least `word_overlap_ratio` of the smaller set.
bool same_speech_test(const EngineSegment& a, std::span<const std::string> a_words, const EngineSegment& b,
                      std::span<const std::string> b_words, const MergeParams& params);

// A run of words of `from` as a segment: the trimmed non-empty word texts
// joined by spaces, the run's times and words, `from`'s speaker and
// confidence. None for an empty run or a text without a letter or digit.
std::optional<EngineSegment> word_run_segment(const EngineSegment& from, std::span<const EngineWord> run);

// The segment cut at its flagged words (nonzero = dropped): one piece per run
// of unflagged words (see word_run_segment). Without a word list, or with no
// flag set, the segment itself is the only piece. Flags beyond the words, or
// words beyond the flags, are ignored.
std::vector<EngineSegment> split_at_dropped_words(const EngineSegment& segment,
                                                  std::span<const std::uint8_t> flags);

// A lone flagged word between two unflagged ones is unflagged; then, if any
// flag is left, every run of fewer than 3 unflagged words is flagged.
std::vector<std::uint8_t> smooth_word_flags(std::span<const std::uint8_t> flags);

// The microphone's segments without the other side's echo. `margins_db` has
// per microphone segment its level minus the other side's (missing or none:
// unknown). Short segments (1 to 3 distinct words) go when they overlap an
// other-side segment that says all their words, or when the margin is at
// most `drop_margin_db`, unless the margin is unknown or at least
// `keep_margin_db`. A longer segment that is the same speech as other-side
// segments of 4 or more words loses the words within 300 ms of them, and
// pieces left with only their words go too; without word timings it goes
// whole. The other side is cleaned first (clean_segments, 250 ms); the other
// side's segments are not part of the result.
std::vector<EngineSegment> merge_track_transcripts(std::span<const EngineSegment> microphone,
                                                   std::span<const EngineSegment> others,
                                                   std::span<const std::optional<float>> margins_db,
                                                   const MergeParams& params);

}  // namespace norv
