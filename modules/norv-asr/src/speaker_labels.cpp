/*
 * Gives stretches of transcribed speech a speaker label from a list of timed speaker turns.
 * Segments can first be cut into pieces where the turns change; a piece then takes the label of
 * the turn sharing the most time with it, or else of a near one, and a last pass evens out lone
 * outliers between equal neighbours. Both list functions build one labeller, whose index narrows
 * the turns to look at, and smoothing has to wait until the whole list is labelled because it
 * compares neighbours. The remaining functions turn speaker numbers into label text and back, and
 * find who spoke longest.
 */
#include "norv-asr/speaker_labels.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "interval_index.h"
#include "segment_math.h"
#include "segment_text.h"

namespace norv {
namespace {

using segment_math::midpoint;
using segment_math::overlap;
using segment_math::sat_add;
using segment_math::sat_sub;

constexpr std::int64_t cut_min_overlap_ms = 800;
constexpr std::size_t cut_min_words = 2;
// Inclusive: a turn exactly 2000 ms away still lends its label, one 2001 ms away does not.
constexpr std::int64_t nearest_turn_reach_ms = 2000;
constexpr std::size_t smoothing_min_labels = 3;

constexpr std::string_view others_label = "others";
constexpr std::string_view others_prefix = "others_";

// Shared time beats nearness. The flag in the result records whether the label rests on shared
// time; smooth_piece_labels leaves such labels alone.
PieceLabel label_from(const SpeakerTurn* overlapping, const SpeakerTurn* nearest, std::int64_t gap) {
    if (overlapping) return {speaker_index_label(overlapping->speaker), true};
    if (nearest && gap <= nearest_turn_reach_ms) return {speaker_index_label(nearest->speaker), false};
    return {std::string(others_label), false};
}

// Zero when the two touch or overlap. A piece from 1000 to 2000 ms and a turn starting at 2500
// give 500.
std::int64_t turn_gap(std::int64_t start_ms, std::int64_t end_ms, const SpeakerTurn& turn) {
    if (turn.start_ms > end_ms) return sat_sub(turn.start_ms, end_ms);
    if (turn.end_ms < start_ms) return sat_sub(start_ms, turn.end_ms);
    return 0;
}

// split_segment_by_turns with the candidate turns (those overlapping the
// segment by the least overlap, in list order) from `gather`.
template <typename Gather>
std::vector<EngineSegment> split_among(const EngineSegment& segment, std::size_t min_words, Gather gather) {
    // Two groups of min_words words are the least a cut can leave, so a shorter segment is
    // returned whole before the turns are even gathered. The test against half the maximum keeps
    // the doubling from wrapping round to a small number.
    std::size_t const needed = min_words > std::numeric_limits<std::size_t>::max() / 2
                                   ? std::numeric_limits<std::size_t>::max()
                                   : 2 * min_words;
    if (!segment.words || segment.words->size() < needed) return {segment};

    std::vector<SpeakerTurn> candidates = gather();
    if (candidates.size() < 2) return {segment};
    // Boundaries are taken between consecutive turns, so they need start order; the stable sort
    // keeps turns with equal starts in list order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const SpeakerTurn& a, const SpeakerTurn& b) { return a.start_ms < b.start_ms; });

    std::vector<std::int64_t> boundaries;
    // One boundary per pair of neighbours, halfway between the end of one turn and the start of
    // the next: turns of 0 to 4000 and 5000 to 9000 ms give 4500.
    for (std::size_t j = 0; j + 1 < candidates.size(); ++j) {
        boundaries.push_back(midpoint(candidates[j + 1].start_ms, candidates[j].end_ms));
    }
    std::vector<std::vector<EngineWord>> groups(candidates.size());
    for (EngineWord const& word : *segment.words) {
        std::int64_t const mid = midpoint(word.start_ms, word.end_ms);
        // A word goes whole to one side by its middle. With a boundary at 4500, a middle of 4499
        // falls in group 0 and one of 4500 in group 1. When no boundary lies past the middle, the
        // index equals boundaries.size(), which is the last group.
        auto const past = std::find_if(boundaries.begin(), boundaries.end(),
                                       [&](std::int64_t boundary) { return boundary > mid; });
        groups[static_cast<std::size_t>(past - boundaries.begin())].push_back(word);
    }

    std::vector<std::vector<EngineWord>> kept;
    // A group too small to stand alone joins the one before it. The first has none before it and
    // is kept as it is for now. With min_words 2, groups of 1, 3, 1 and 2 words become 1, 4 and 2
    // here.
    for (std::vector<EngineWord>& group : groups) {
        if (group.size() < min_words && !kept.empty()) {
            kept.back().insert(kept.back().end(), group.begin(), group.end());
        } else {
            kept.push_back(std::move(group));
        }
    }
    if (kept.size() <= 1) return {segment};
    // A short first group goes in front of the second one's words, which keeps the word order: 1,
    // 4 and 2 become 5 and 2.
    if (kept.front().size() < min_words) {
        kept[1].insert(kept[1].begin(), kept.front().begin(), kept.front().end());
        kept.erase(kept.begin());
        if (kept.size() <= 1) return {segment};
    }
    if (std::any_of(kept.begin(), kept.end(), [&](const auto& group) { return group.size() < min_words; })) {
        return {segment};
    }

    // Read before the call, because the vector is moved from in the same argument list and the
    // order of evaluation there is not fixed.
    std::size_t const n = kept.size();
    return segments_from_word_groups(std::move(kept), segment, n);
}

// attribute_piece for many pieces over one list of turns. Only turns within
// the nearest-turn reach of a piece can decide its label, and the index
// finds those; turns that end before they start are few and always scanned.
// Candidates are visited in list order, so ties resolve as in the scan.
// The label of a piece from the turns `candidates` name, in their order:
// the turn sharing the most time (the later one on a tie), else the nearest.
template <typename Candidates, typename TurnOf>
PieceLabel label_of(std::int64_t start_ms, std::int64_t end_ms, const Candidates& candidates,
                    TurnOf turn_of) {
    SpeakerTurn const* overlapping = nullptr;
    std::int64_t best_overlap = 0;
    SpeakerTurn const* nearest = nullptr;
    std::int64_t best_gap = std::numeric_limits<std::int64_t>::max();
    for (const auto& candidate : candidates) {
        SpeakerTurn const& turn = turn_of(candidate);
        std::int64_t const shared = overlap(start_ms, end_ms, turn.start_ms, turn.end_ms);
        // A share of zero does not count, so a turn that only touches the piece can win as the
        // nearest but not as the overlapping one.
        if (shared > 0 && shared >= best_overlap) {
            overlapping = &turn;
            best_overlap = shared;
        }
        std::int64_t const gap = turn_gap(start_ms, end_ms, turn);
        // Strict, so the first of several equally near turns stays.
        if (gap < best_gap) {
            nearest = &turn;
            best_gap = gap;
        }
    }
    return label_from(overlapping, nearest, best_gap);
}

// Holds only a view of the turns, so the caller's list must outlive the object and stay unchanged.
// Both label and split overwrite `near_` as scratch space, so one object cannot serve two threads
// at once.
class TurnLabeller {
public:
    explicit TurnLabeller(std::span<const SpeakerTurn> turns)
        : turns_(turns),
          index_(
              turns.size(), [&](std::size_t i) { return turns[i].start_ms; },
              [&](std::size_t i) { return turns[i].end_ms; }) {
        for (std::size_t i = 0; i < turns.size(); ++i) {
            if (turns[i].end_ms < turns[i].start_ms) inverted_.push_back(i);
        }
    }

    PieceLabel label(std::int64_t start_ms, std::int64_t end_ms) {
        // One more than the reach, so a turn exactly 2000 ms away lies inside the queried range
        // and not on its edge. Turns farther off can be left out: label_from would answer with the
        // bare label for them anyway.
        constexpr std::int64_t reach = nearest_turn_reach_ms + 1;
        // The widened range must run forward and fit in 64 bits. A piece that fails this takes the
        // full scan, which decides by the same label_of.
        bool const indexable = start_ms <= end_ms &&
                               start_ms >= std::numeric_limits<std::int64_t>::min() + reach &&
                               end_ms <= std::numeric_limits<std::int64_t>::max() - reach;
        if (!indexable) return attribute_piece(start_ms, end_ms, turns_);
        index_.collect(start_ms - reach, end_ms + reach, near_);
        if (!inverted_.empty()) {
            // The index may have found some of these already, and appending breaks the list order.
            // Sorting and dropping repeats restores the order on which ties depend.
            near_.insert(near_.end(), inverted_.begin(), inverted_.end());
            std::sort(near_.begin(), near_.end());
            near_.erase(std::unique(near_.begin(), near_.end()), near_.end());
        }
        return label_of(start_ms, end_ms, near_,
                        [this](std::size_t i) -> const SpeakerTurn& { return turns_[i]; });
    }

    // split_segment_by_turns with the cutting constants; a positive least
    // overlap needs shared time, which the index finds.
    std::vector<EngineSegment> split(const EngineSegment& segment) {
        static_assert(cut_min_overlap_ms > 0);
        return split_among(segment, cut_min_words, [&] {
            index_.collect(segment.start_ms, segment.end_ms, near_);
            std::vector<SpeakerTurn> candidates;
            for (std::size_t i : near_) {
                SpeakerTurn const& turn = turns_[i];
                if (overlap(segment.start_ms, segment.end_ms, turn.start_ms, turn.end_ms) >=
                    cut_min_overlap_ms) {
                    candidates.push_back(turn);
                }
            }
            return candidates;
        });
    }

private:
    std::span<const SpeakerTurn> turns_;
    IntervalIndex index_;
    std::vector<std::size_t> inverted_;
    std::vector<std::size_t> near_;
};

}  // namespace

// Scans the whole list, with the turns themselves as candidates, where TurnLabeller::label passes
// positions in the list.
PieceLabel attribute_piece(std::int64_t start_ms, std::int64_t end_ms, std::span<const SpeakerTurn> turns) {
    return label_of(start_ms, end_ms, turns,
                    [](const SpeakerTurn& turn) -> const SpeakerTurn& { return turn; });
}

// Builds one segment per group and takes speaker and confidence from the source. `n` is the number
// of groups that make up the whole source: the group at n - 1 ends where the source ends.
std::vector<EngineSegment> segments_from_word_groups(std::vector<std::vector<EngineWord>> groups,
                                                     const EngineSegment& source, std::size_t n) {
    std::vector<EngineSegment> segments;
    segments.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        std::vector<EngineWord>& words = groups[i];
        EngineSegment segment;
        std::string text;
        for (std::size_t w = 0; w < words.size(); ++w) {
            if (w > 0) text.push_back(' ');
            text.append(words[w].text);
        }
        segment.text = std::string(brund::trim(text));
        segment.speaker = source.speaker;
        segment.confidence = source.confidence;
        // Outer edges come from the source, inner ones from the words. A source of 0 to 9000 ms,
        // cut between a word ending at 4200 and one starting at 4800, gives 0 to 4200 and 4800 to
        // 9000. A group without words takes the source's times.
        segment.start_ms = i == 0 || words.empty() ? source.start_ms : words.front().start_ms;
        segment.end_ms = i + 1 == n || words.empty() ? source.end_ms : words.back().end_ms;
        segment.words = std::move(words);
        segments.push_back(std::move(segment));
    }
    return segments;
}

std::vector<EngineSegment> split_segment_by_turns(const EngineSegment& segment,
                                                  std::span<const SpeakerTurn> turns,
                                                  std::int64_t min_overlap_ms, std::size_t min_words) {
    return split_among(segment, min_words, [&] {
        std::vector<SpeakerTurn> candidates;
        for (SpeakerTurn const& turn : turns) {
            if (overlap(segment.start_ms, segment.end_ms, turn.start_ms, turn.end_ms) >= min_overlap_ms) {
                candidates.push_back(turn);
            }
        }
        return candidates;
    });
}

// Replaces a label that rests on no shared time when both neighbours agree on another: others_1,
// others_2, others_1 becomes others_1 throughout. The first and last entries stay as they are. The
// bare others label is not spread to a neighbour, though it can itself be replaced.
void smooth_piece_labels(std::vector<PieceLabel>& labels) {
    if (labels.size() < smoothing_min_labels) return;
    // Entries are judged by the labels as they came in, so a replacement at one place does not
    // feed into the decision at the next.
    std::vector<PieceLabel> const before = labels;
    for (std::size_t i = 1; i + 1 < before.size(); ++i) {
        PieceLabel const& middle = before[i];
        if (!middle.overlapped && before[i - 1].label == before[i + 1].label &&
            middle.label != before[i - 1].label && before[i - 1].label != others_label) {
            labels[i].label = before[i - 1].label;
        }
    }
}

std::vector<LabelledSegment> align_segments_to_turns(std::span<const EngineSegment> segments,
                                                     std::span<const SpeakerTurn> turns) {
    std::vector<LabelledSegment> labelled;
    if (turns.empty()) {
        labelled.reserve(segments.size());
        for (EngineSegment const& segment : segments)
            labelled.push_back({segment, std::string(others_label)});
        return labelled;
    }
    TurnLabeller labeller(turns);
    std::vector<EngineSegment> pieces;
    // Cutting comes before labelling, and the pieces of all segments form one list. Smoothing
    // therefore also compares the last piece of one segment with the first piece of the next.
    for (EngineSegment const& segment : segments) {
        for (EngineSegment& piece : labeller.split(segment)) pieces.push_back(std::move(piece));
    }
    std::vector<PieceLabel> labels;
    labels.reserve(pieces.size());
    for (EngineSegment const& piece : pieces) labels.push_back(labeller.label(piece.start_ms, piece.end_ms));
    smooth_piece_labels(labels);
    labelled.reserve(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        labelled.push_back({std::move(pieces[i]), std::move(labels[i].label)});
    }
    return labelled;
}

// Returns one label per segment in the same order, without cutting, so the result can be matched
// to the input by index.
std::vector<std::string> label_segments_by_turns(std::span<const EngineSegment> segments,
                                                 std::span<const SpeakerTurn> turns) {
    std::vector<std::string> texts;
    texts.reserve(segments.size());
    if (turns.empty()) {
        texts.assign(segments.size(), std::string(others_label));
        return texts;
    }
    std::vector<PieceLabel> labels;
    labels.reserve(segments.size());
    TurnLabeller labeller(turns);
    for (EngineSegment const& segment : segments)
        labels.push_back(labeller.label(segment.start_ms, segment.end_ms));
    smooth_piece_labels(labels);
    for (PieceLabel& label : labels) texts.push_back(std::move(label.label));
    return texts;
}

std::string numbered_others_label(std::uint64_t number) {
    return std::string(others_prefix) + std::to_string(number);
}

// Speakers count from 0 and labels from 1, so speaker 0 becomes others_1. The largest number stays
// as it is, since adding one would wrap to 0.
std::string speaker_index_label(std::uint64_t speaker) {
    return numbered_others_label(speaker == std::numeric_limits<std::uint64_t>::max() ? speaker
                                                                                      : speaker + 1);
}

// With me_speaker 0 and display_numbers mapping 2 to 1, others_3 is index 2 and gives others_1,
// while others_1 is index 0 and gives me. Text that is not a numbered label, the bare others label
// included, also gives me. An index without a display number gives others_1.
std::string others_speaker_label(std::string_view label, std::uint64_t me_speaker,
                                 const std::map<std::uint64_t, std::uint64_t>& display_numbers) {
    std::string const me = "me";
    if (!label.starts_with(others_prefix)) return me;
    std::string_view digits = label.substr(others_prefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return me;
    }
    std::uint64_t number = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // A run of digits can still be too large for 64 bits, which std::from_chars reports as an
    // error.
    if (error != std::errc{} || end != digits.data() + digits.size()) return me;
    // Undoes the shift of speaker_index_label. Zero is treated like 1, so the subtraction cannot
    // wrap.
    std::uint64_t const index = number == 0 ? 0 : number - 1;
    if (index == me_speaker) return me;
    auto const found = display_numbers.find(index);
    return numbered_others_label(found == display_numbers.end() ? 1 : found->second);
}

// The map runs in ascending speaker order and only a strictly greater sum replaces the best, so a
// tie goes to the lowest number. An empty list gives 0, which cannot be told apart from speaker 0.
std::uint64_t dominant_speaker(std::span<const SpeakerTurn> turns) {
    std::map<std::uint64_t, std::int64_t> speech;
    for (SpeakerTurn const& turn : turns) {
        std::int64_t const length = sat_sub(turn.end_ms, turn.start_ms);
        // The entry is made even when the turn has no positive length. Such a speaker has a sum of
        // 0, which beats the starting -1, and so can still be the answer.
        std::int64_t& sum = speech[turn.speaker];
        if (length > 0) sum = sat_add(sum, length);
    }
    std::uint64_t best = 0;
    std::int64_t most = -1;
    for (auto const& [speaker, sum] : speech) {
        if (sum > most) {
            best = speaker;
            most = sum;
        }
    }
    return best;
}

}  // namespace norv
