/*
 * Checks how stretches of transcribed speech get speaker labels from speaker turns, mostly through
 * tables of cases that each name the situation they hold. The path under test runs from splitting
 * a segment at turn changes, through picking a turn for each piece and smoothing stray labels, to
 * the two functions that do this for whole lists. The rest covers display numbers, the speaker
 * with the most speech and building segments from word groups. Times are in milliseconds, and
 * speaker indexes count from 0 while labels count from 1, so index 4 reads "others_5".
 */
#include "norv-asr/speaker_labels.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine_segments.h"

namespace norv {
namespace {

using test::segment;
using test::timed;

// Puts count, times and text of the pieces into one string, so a single comparison checks them all
// and a failure prints every piece.
std::string shown(const std::vector<EngineSegment>& pieces) {
    std::string out;
    for (auto const& p : pieces) {
        out += "[" + std::to_string(p.start_ms) + "-" + std::to_string(p.end_ms) + " " + p.text + "]";
    }
    return out;
}

// The largest overlap wins, and a tie goes to the later turn. Without overlap the nearest turn
// within 2000 ms is used, and there a tie goes to the earlier one.
TEST(AttributePiece, TakesTheOverlappingOrNearestTurn) {
    // The label number is the index plus one. For the largest index that sum would wrap to 0, so
    // the expected label stays at the maximum.
    constexpr std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* what;
        std::int64_t start;
        std::int64_t end;
        std::vector<SpeakerTurn> turns;
        // The flag is true only when the piece shares time with the chosen turn. Smoothing later
        // relies on it to tell firm labels from nearest-turn guesses.
        PieceLabel label;
    };
    // A touching turn shares 0 ms, so it counts as a nearest turn at distance 0 with the flag
    // false. In the equal overlap case the piece 250-750 shares 250 ms with each turn. In the last
    // case the true gap does not fit in 64 signed bits, and a wrapped value could pass as within
    // reach.
    std::vector<Case> const cases = {
        {"no turns", 0, 1000, {}, {"others", false}},
        {"touching turn", 2000, 3000, {{1000, 2000, 0}}, {"others_1", false}},
        {"nearest 2000 ms away", 0, 1000, {{3000, 4000, 4}}, {"others_5", false}},
        {"nearest 2001 ms away", 0, 1000, {{3001, 4000, 4}}, {"others", false}},
        {"nearest before the piece", 5000, 6000, {{1000, 3000, 1}}, {"others_2", false}},
        {"equal overlaps: the later turn", 250, 750, {{0, 500, 0}, {500, 1000, 1}}, {"others_2", true}},
        {"equal gaps: the earlier turn", 1000, 2000, {{0, 500, 0}, {2500, 3000, 1}}, {"others_1", false}},
        {"the larger overlap", 0, 1000, {{0, 900, 2}, {900, 2000, 3}}, {"others_3", true}},
        {"overlap beats a touching turn", 0, 1000, {{900, 1000, 2}, {1000, 2000, 3}}, {"others_3", true}},
        {"the last speaker number", 0, 1000, {{0, 1000, last}}, {"others_" + std::to_string(last), true}},
        {"far times saturate",
         std::numeric_limits<std::int64_t>::max() - 1,
         std::numeric_limits<std::int64_t>::max(),
         {{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min() + 1, 0}},
         {"others", false}},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(attribute_piece(c.start, c.end, c.turns), c.label) << c.what;
    }
}

// Each word goes to a turn by its midpoint. A cut needs turns that overlap the segment long enough
// and enough words on both sides, otherwise the segment comes back whole.
TEST(SplitSegmentByTurns, CutsAtWordMidpointsBetweenLongTurns) {
    struct Case {
        const char* what;
        EngineSegment segment;
        std::vector<SpeakerTurn> turns;
        std::string pieces;
    };
    // The expected pieces show words of 1000 ms each, so the midpoints of "a b c d" are 500, 1500,
    // 2500 and 3500.
    EngineSegment const four = timed(0, 1000, "a b c d");
    EngineSegment const six = timed(0, 1000, "a b c d e f");
    // Same text and range as the timed segment but without words, so there are no midpoints to cut
    // at.
    EngineSegment untimed = four;
    untimed.words.reset();
    // With turns -1000 to 800 and 3200 to 5000, the midpoint of "b" at 1500 lies in neither turn:
    // it is 700 ms from the first and 1700 ms from the second, so "b" stays with "a". Three words
    // can never give two groups of two. A group that is too small joins the one before it, or the
    // one after if it comes first.
    std::vector<Case> const cases = {
        {"three words", timed(0, 1000, "a b c"), {{0, 1500, 0}, {1500, 3000, 1}}, "[0-3000 a b c]"},
        {"four words, two turns", four, {{0, 2000, 0}, {2000, 4000, 1}}, "[0-2000 a b][2000-4000 c d]"},
        {"unsorted turns", four, {{2000, 4000, 1}, {0, 2000, 0}}, "[0-2000 a b][2000-4000 c d]"},
        {"overlaps of exactly 800 ms",
         four,
         {{-1000, 800, 0}, {3200, 5000, 1}},
         "[0-2000 a b][2000-4000 c d]"},
        {"one overlap of 799 ms", four, {{-1000, 799, 0}, {3200, 5000, 1}}, "[0-4000 a b c d]"},
        {"one side with one word", four, {{0, 3000, 0}, {3000, 4000, 1}}, "[0-4000 a b c d]"},
        {"no word timings", untimed, {{0, 2000, 0}, {2000, 4000, 1}}, "[0-4000 a b c d]"},
        {"a small first group joins the second",
         six,
         {{0, 1000, 0}, {1000, 3000, 1}, {3000, 6000, 2}},
         "[0-3000 a b c][3000-6000 d e f]"},
        {"a small middle group joins the one before",
         six,
         {{0, 2000, 0}, {2000, 3000, 1}, {3000, 6000, 2}},
         "[0-3000 a b c][3000-6000 d e f]"},
    };
    for (auto const& c : cases) {
        // 800 is the least overlap in ms that makes a turn count, inclusive, and 2 is the least
        // number of words in a piece.
        EXPECT_EQ(shown(split_segment_by_turns(c.segment, c.turns, 800, 2)), c.pieces) << c.what;
    }
}

// The words run from 100 to 4100 inside a segment of 0 to 4500. The outer edges must come from the
// segment, or the time before the first word and after the last would be lost.
TEST(SplitSegmentByTurns, PiecesCoverTheSegmentAndKeepItsFields) {
    EngineSegment s = timed(100, 1000, "a b c d");
    s.start_ms = 0;
    s.end_ms = 4500;
    s.speaker = 3;
    s.confidence = 0.25F;
    (*s.words)[2].text = " c ";
    std::vector<SpeakerTurn> const turns{{0, 2100, 0}, {2100, 4500, 1}};
    auto const pieces = split_segment_by_turns(s, turns, 800, 2);
    ASSERT_EQ(pieces.size(), 2U);
    // The inner edge is the word boundary at 2100. Joining " c " and "d" with a space and trimming
    // the ends leaves two spaces inside, while the word itself keeps its own spaces.
    EXPECT_EQ(shown(pieces), "[0-2100 a b][2100-4500 c  d]");
    EXPECT_EQ(pieces[1].words->front().text, " c ");
    EXPECT_EQ(pieces[0].speaker, 3U);
    EXPECT_EQ(pieces[1].confidence, 0.25F);
}

// A label changes only if its piece overlapped no turn and both neighbours carry the same label
// other than plain "others". The first and last entries have just one neighbour and stay as they
// are.
TEST(SmoothPieceLabels, ReplacesLoneNearestTurnLabelsBetweenEqualNeighbours) {
    struct Case {
        const char* what;
        std::vector<PieceLabel> labels;
        std::vector<std::string> smoothed;
    };
    // In the last case every decision reads the labels as they were before smoothing. Working in
    // place would turn the second entry into "others_1" first, and the run would end as five times
    // "others_1".
    std::vector<Case> const cases = {
        {"nearest-turn middle",
         {{"others_1", true}, {"others_2", false}, {"others_1", true}},
         {"others_1", "others_1", "others_1"}},
        {"overlapping middle",
         {{"others_1", true}, {"others_2", true}, {"others_1", true}},
         {"others_1", "others_2", "others_1"}},
        {"between two others",
         {{"others", false}, {"others_2", false}, {"others", false}},
         {"others", "others_2", "others"}},
        {"an others middle",
         {{"others_1", true}, {"others", false}, {"others_1", true}},
         {"others_1", "others_1", "others_1"}},
        {"two entries", {{"others_1", true}, {"others_2", false}}, {"others_1", "others_2"}},
        {"changes do not feed later ones",
         {{"others_1", false},
          {"others_2", false},
          {"others_1", false},
          {"others_2", false},
          {"others_1", false}},
         {"others_1", "others_1", "others_2", "others_1", "others_1"}},
    };
    for (auto const& c : cases) {
        std::vector<PieceLabel> labels = c.labels;
        smooth_piece_labels(labels);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            out.push_back(labels[i].label);
            // Smoothing rewrites the label alone; the flag still tells how the piece was first
            // matched.
            EXPECT_EQ(labels[i].overlapped, c.labels[i].overlapped) << c.what;
        }
        EXPECT_EQ(out, c.smoothed) << c.what;
    }
}

// Aligning may split a segment and so return more entries than it was given, while labelling
// returns one label for each segment.
TEST(AlignSegmentsToTurns, LabelsPiecesInOrder) {
    std::vector<EngineSegment> const segments{timed(0, 1000, "a b c d"), segment(9000, 9500, "alone"),
                                              segment(20000, 21000, "far")};
    // With no turns nothing is split, and the segments come back unchanged in their order.
    std::vector<LabelledSegment> const whole = align_segments_to_turns(segments, {});
    ASSERT_EQ(whole.size(), 3U);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(whole[i], (LabelledSegment{segments[i], "others"}));
    }
    EXPECT_EQ(label_segments_by_turns(segments, {}),
              (std::vector<std::string>{"others", "others", "others"}));

    // The change at 2000 splits the first segment into "a b" and "c d". "c d" then sits between
    // two "others_1" pieces, but keeps "others_2" because it overlaps its turn.
    std::vector<SpeakerTurn> const turns{{0, 2000, 0}, {2000, 4000, 1}, {10500, 11000, 0}};
    std::vector<std::string> labels;
    for (auto const& l : align_segments_to_turns(segments, turns))
        labels.push_back(l.label + ":" + l.segment.text);
    // "alone" takes the turn 1000 ms after it, "far" has none within 2 s.
    EXPECT_EQ(labels,
              (std::vector<std::string>{"others_1:a b", "others_2:c d", "others_1:alone", "others:far"}));
    // Whole segments: the first overlaps both turns by 2000 ms, the later wins.
    EXPECT_EQ(label_segments_by_turns(segments, turns),
              (std::vector<std::string>{"others_2", "others_1", "others"}));
}

TEST(LabelSegmentsByTurns, SmoothsWholeSegmentLabels) {
    std::vector<EngineSegment> const segments{segment(0, 1000, "a"), segment(3000, 3100, "b"),
                                              segment(5000, 6000, "c")};
    // "b" overlaps nothing and is nearest to the turn 400 ms after it, which gives "others_2". Its
    // neighbours are both "others_1", so smoothing replaces it.
    std::vector<SpeakerTurn> const turns{{0, 1000, 0}, {3500, 3600, 1}, {5000, 6000, 0}};
    EXPECT_EQ(label_segments_by_turns(segments, turns),
              (std::vector<std::string>{"others_1", "others_1", "others_1"}));
}

TEST(LabelSegmentsByTurns, NearestTurnReachIsTwoSecondsEitherSide) {
    struct Case {
        SpeakerTurn turn;
        std::string label;
    };
    // The piece is 0 to 1000, so a start at 3000 or an end at -2000 is just within reach. Turns
    // that end before they start are allowed: 3000 to 2000 is still 2000 ms away, and 3001 to
    // -9000 must not count as overlapping the piece.
    std::vector<Case> const cases = {
        {{3000, 4000, 4}, "others_5"}, {{3001, 4000, 4}, "others"},   {{-3000, -2000, 1}, "others_2"},
        {{-3000, -2001, 1}, "others"}, {{3000, 2000, 2}, "others_3"}, {{3001, -9000, 2}, "others"},
    };
    std::vector<EngineSegment> const segments{segment(0, 1000, "x")};
    for (auto const& c : cases) {
        std::vector<SpeakerTurn> const turns{c.turn};
        EXPECT_EQ(label_segments_by_turns(segments, turns), std::vector<std::string>{c.label})
            << c.turn.start_ms << " " << c.turn.end_ms;
    }
}

// Compares both list functions with attribute_piece run on each segment against the full list of
// turns, so a faster search must keep the same tie rules.
TEST(LabelSegmentsByTurns, ManyTurnsLabelAsTheScanOfEveryTurn) {
    // Turns of all kinds: touching, nested, equal, ending before they start,
    // and far apart; pieces near and far from them, some inverted.
    std::uint64_t state = 12345;
    // A linear congruential generator with a fixed seed, so each run sees the same data. Unsigned
    // overflow supplies the modulus, and the shift drops the low bits, which repeat after short
    // periods. The result is from 0 to below - 1, and below must be positive.
    auto const next = [&](std::int64_t below) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::int64_t>((state >> 33) % static_cast<std::uint64_t>(below));
    };
    std::vector<SpeakerTurn> turns;
    for (int i = 0; i < 80; ++i) {
        std::int64_t const start = next(200000);
        // About one turn in three has zero or negative length, down to -7999 ms.
        std::int64_t const length = next(3) == 0 ? -next(8000) : next(6000);
        turns.push_back({start, start + length, static_cast<std::uint64_t>(next(5))});
    }
    // An exact copy forces ties between equal turns, and the next turn starts exactly where
    // another ends.
    turns.push_back(turns[7]);
    turns.push_back({turns[9].end_ms, turns[9].end_ms + 100, 4});
    std::vector<EngineSegment> segments;
    for (int i = 0; i < 400; ++i) {
        std::int64_t const start = next(220000) - 10000;
        // Lengths run from -500 to 7499 ms, so some pieces end before they start.
        segments.push_back(segment(start, start + next(8000) - 500, "x"));
    }
    // Gaps and overlaps with these extreme ends can exceed the 64-bit range, so the arithmetic
    // must saturate.
    segments.push_back(segment(std::numeric_limits<std::int64_t>::min(), 0, "x"));
    segments.push_back(segment(0, std::numeric_limits<std::int64_t>::max(), "x"));

    std::vector<PieceLabel> scanned;
    for (auto const& s : segments) scanned.push_back(attribute_piece(s.start_ms, s.end_ms, turns));
    // Both list functions smooth their labels, so the reference has to be smoothed too before
    // comparing.
    smooth_piece_labels(scanned);
    std::vector<std::string> expected;
    for (auto const& label : scanned) expected.push_back(label.label);
    EXPECT_EQ(label_segments_by_turns(segments, turns), expected);
    std::vector<std::string> aligned;
    for (auto const& l : align_segments_to_turns(segments, turns)) aligned.push_back(l.label);
    // Each of these segments stays in one piece, so the aligned labels match the segments one to
    // one.
    EXPECT_EQ(aligned, expected);
}

TEST(OthersSpeakerLabel, MapsSpeakerNumbersToDisplayNumbers) {
    // Maps a speaker index to its display number. "others_3" is index 2 and so becomes "others_5".
    std::map<std::uint64_t, std::uint64_t> const numbers{{2, 5}, {0, 7}};
    struct Case {
        std::string label;
        std::uint64_t me;
        std::string relabelled;
    };
    // The index equal to me gives "me", and so does a label that does not parse, including a
    // number too large for 64 bits. One plus sign is accepted. "others_0" stops at index 0 instead
    // of wrapping, and an index absent from the map falls back to "others_1".
    std::vector<Case> const cases = {
        {"others_3", 0, "others_5"},
        {"others_+3", 0, "others_5"},
        {"others_3", 2, "me"},
        {"others_1", 1, "others_7"},
        {"others_0", 0, "me"},
        {"others_0", 1, "others_7"},
        {"others_4", 0, "others_1"},
        {"me", 0, "me"},
        {"others", 9, "me"},
        {"others_", 9, "me"},
        {"others_+", 9, "me"},
        {"others_++3", 9, "me"},
        {"others_-3", 9, "me"},
        {"others_3a", 9, "me"},
        {"Others_3", 9, "me"},
        {"others_ 3", 9, "me"},
        {"others_99999999999999999999", 9, "me"},
        {"others_18446744073709551615", 9, "others_1"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(others_speaker_label(c.label, c.me, numbers), c.relabelled) << c.label;
    }
}

TEST(DominantSpeaker, TheSpeakerWithTheMostSpeech) {
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* what;
        std::vector<SpeakerTurn> turns;
        std::uint64_t speaker;
    };
    // In the last case speaker 1 sums to twice the maximum, and speaker 2 has a single turn just
    // as long. Both saturate to the same value, so the smaller index wins. A speaker with only
    // empty turns still beats the default of 0.
    std::vector<Case> const cases = {
        {"no turns", {}, 0},
        {"most speech", {{0, 100, 0}, {100, 400, 1}, {400, 500, 0}}, 1},
        {"equal sums: the smaller index", {{0, 100, 4}, {100, 200, 2}}, 2},
        {"negative lengths count nothing", {{0, 100, 1}, {500, 0, 0}}, 1},
        {"only empty turns", {{5, 5, 3}}, 3},
        {"sums saturate", {{0, big, 1}, {0, big, 1}, {-big, big, 2}}, 1},
    };
    for (auto const& c : cases) EXPECT_EQ(dominant_speaker(c.turns), c.speaker) << c.what;
}

// The first piece starts where the source starts, at 1000 rather than 1200, and the last ends at
// 4000 rather than 3700. The edges between come from the words.
TEST(SegmentsFromWordGroups, TakesTheSourceEndsAtTheOuterGroupsAndWordTimesInside) {
    EngineSegment source = segment(1000, 4000, "so we start now");
    source.speaker = 2;
    source.confidence = 0.75F;
    EngineWord const so{"so", 1200, 1400, 0.1F};
    EngineWord const we{"we", 1500, 1900, {}};
    EngineWord const start{"start", 2600, 3000, {}};
    EngineWord const now{"now", 3100, 3700, 0.2F};
    EngineWord const blank{"", 2000, 2100, {}};
    // The escape ends before "n" because that is not a hex digit; a following letter from a to f
    // would be read as part of it.
    EngineWord const wide{"\xE3\x80\x80next", 2200, 2400, {}};  // leads with an ideographic space

    // Speaker and confidence are copied from the source, so the confidences of single words must
    // not show up in the result.
    auto const expect = [&](std::int64_t start_ms, std::int64_t end_ms, std::string text,
                            std::vector<EngineWord> words) {
        EngineSegment s = segment(start_ms, end_ms, std::move(text));
        s.speaker = source.speaker;
        s.confidence = source.confidence;
        s.words = std::move(words);
        return s;
    };
    struct Case {
        const char* what;
        std::vector<std::vector<EngineWord>> groups;
        std::vector<EngineSegment> expected;
    };
    // A blank word adds no visible text at the ends, but its times still count: with one last in
    // the group the piece ends at 2100, not 1900. A group without words has no times of its own
    // and takes the full 1000 to 4000.
    std::vector<Case> const cases = {
        {"two groups",
         {{so, we}, {start, now}},
         {expect(1000, 1900, "so we", {so, we}), expect(2600, 4000, "start now", {start, now})}},
        {"a middle group from its own words",
         {{so, we}, {blank, wide}, {start, now}},
         {expect(1000, 1900, "so we", {so, we}), expect(2000, 2400, "next", {blank, wide}),
          expect(2600, 4000, "start now", {start, now})}},
        {"an empty middle word keeps both spaces",
         {{so, blank, we}, {start, now}},
         {expect(1000, 1900, "so  we", {so, blank, we}), expect(2600, 4000, "start now", {start, now})}},
        {"the ends are trimmed, Unicode spaces too",
         {{blank, so, we, blank}, {wide, now}},
         {expect(1000, 2100, "so we", {blank, so, we, blank}), expect(2200, 4000, "next now", {wide, now})}},
        {"a group without words spans the source",
         {{so, we}, {}, {start, now}},
         {expect(1000, 1900, "so we", {so, we}), expect(1000, 4000, "", {}),
          expect(2600, 4000, "start now", {start, now})}},
    };
    for (auto const& c : cases) {
        std::size_t const n = c.groups.size();
        EXPECT_EQ(segments_from_word_groups(c.groups, source, n), c.expected) << c.what;
    }
}

// The words carry a confidence of 0.9, which must not fill in for the one the source lacks.
TEST(SegmentsFromWordGroups, LeavesAnAbsentSpeakerAndConfidenceAbsent) {
    EngineSegment const source = segment(0, 1000, "a b c d");
    std::vector<std::vector<EngineWord>> groups = {{{"a", 0, 200, 0.9F}, {"b", 200, 400, 0.9F}},
                                                   {{"c", 500, 700, 0.9F}, {"d", 700, 900, 0.9F}}};
    auto const out = segments_from_word_groups(std::move(groups), source, 2);
    ASSERT_EQ(out.size(), 2U);
    for (EngineSegment const& s : out) {
        EXPECT_EQ(s.speaker, std::nullopt);
        EXPECT_EQ(s.confidence, std::nullopt);
    }
    // The pause from 400 to 500 stays between the pieces, and the last end is stretched from 900
    // to the source's 1000.
    EXPECT_EQ(shown(out), "[0-400 a b][500-1000 c d]");
}

}  // namespace
}  // namespace norv
