// Speaker labels for transcript segments from speaker turns: a segment is cut
// where the speaker changes inside it (at its word timings), every piece
// takes the label of the turn that covers it ("others_" and the speaker
// number plus one), or of the nearest turn within 2 s, or "others". All pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norv-asr/engine.h"
#include "norv-asr/segments.h"
#include "norv-asr/speaker_turns.h"

namespace norv {

struct PieceLabel {
    std::string label;
    bool overlapped = false;  // the label came from a turn overlapping the piece
    friend bool operator==(const PieceLabel&, const PieceLabel&) = default;
};

// The label of [start_ms, end_ms]: the turn with the largest positive
// overlap (the later one of equal overlaps), else the nearest turn (the
// earlier one of equal gaps) when at most 2000 ms away, else "others".
PieceLabel attribute_piece(std::int64_t start_ms, std::int64_t end_ms, std::span<const SpeakerTurn> turns);

// One segment per group of `source`'s words, in group order: the word texts
// joined by single spaces and trimmed at the ends, `source`'s speaker and
// confidence, the group as its words. Group i of `n` starts at its first
// word (the first group, or one without words, at `source`'s start) and ends
// at its last word (the last group, or one without words, at `source`'s end).
std::vector<EngineSegment> segments_from_word_groups(std::vector<std::vector<EngineWord>> groups,
                                                     const EngineSegment& source, std::size_t n);

// The segment cut between the turns that overlap it by at least
// `min_overlap_ms`, at the word midpoints, each piece keeping at least
// `min_words` words; otherwise (no word timings, too few words or turns, a
// side too small) the segment whole. The pieces span exactly the segment.
std::vector<EngineSegment> split_segment_by_turns(const EngineSegment& segment,
                                                  std::span<const SpeakerTurn> turns,
                                                  std::int64_t min_overlap_ms, std::size_t min_words);

// An entry not from an overlapping turn between two neighbours of one label
// other than "others" takes that label; decided on the labels as given, so
// one change never feeds the next.
void smooth_piece_labels(std::vector<PieceLabel>& labels);

// The segments cut at speaker changes (800 ms, 2 words) and labelled, in
// input order. Without turns every segment is "others", whole.
std::vector<LabelledSegment> align_segments_to_turns(std::span<const EngineSegment> segments,
                                                     std::span<const SpeakerTurn> turns);

// One label per whole segment, in input order.
std::vector<std::string> label_segments_by_turns(std::span<const EngineSegment> segments,
                                                 std::span<const SpeakerTurn> turns);

// "others_" and the number.
std::string numbered_others_label(std::uint64_t number);
// The label of speaker index N: "others_" and N + 1 (saturating).
std::string speaker_index_label(std::uint64_t speaker);

// A track's transcript label after speaker separation: "others_N" (an
// optional "+" before the digits) names speaker index N - 1 (0 for N = 0);
// the user's index and every other label become "me", other indices
// "others_" with their display number (1 when `display_numbers` has none).
std::string others_speaker_label(std::string_view label, std::uint64_t me_speaker,
                                 const std::map<std::uint64_t, std::uint64_t>& display_numbers);

// The speaker with the most speech (positive lengths summed, saturating);
// the smaller index on equal sums, 0 without turns.
std::uint64_t dominant_speaker(std::span<const SpeakerTurn> turns);

}  // namespace norv
