/*
 * Checks how the microphone's transcript is freed of what the other side said, first in whole
 * merges and then step by step. A merge compares each microphone segment with the other side's
 * text at the same time. Short segments are judged by repeated words and by the level margin,
 * longer ones by how many words they share, and where word timings exist only the echoed words are
 * cut out. The last tests run the single steps: smoothing flags, splitting at flagged words,
 * pairing segments with their words and keeping pieces with new words.
 */
#include "norv-asr/track_merge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine_segments.h"

namespace norv {
namespace {

using test::segment;
using test::timed;

std::vector<std::string> texts(const std::vector<EngineSegment>& segments) {
    std::vector<std::string> out;
    for (auto const& s : segments) out.push_back(s.text);
    return out;
}

// Margins belong to the microphone's segments by position. A segment past the end of the list is
// treated like one whose margin is unknown.
std::vector<EngineSegment> merge(const std::vector<EngineSegment>& microphone,
                                 const std::vector<EngineSegment>& others,
                                 const std::vector<std::optional<float>>& margins = {}) {
    return merge_track_transcripts(microphone, others, margins, MergeParams{});
}

TEST(WordSet, LowerCasesAndSplitsAtEverythingButLettersAndDigits) {
    // The result is sorted and holds each word once, and digits sort before letters.
    EXPECT_EQ(word_set("Hello, HELLO world-wide 2nd"),
              (std::vector<std::string>{"2nd", "hello", "wide", "world"}));
    // Both spellings become one entry only if the capital umlaut is lower-cased too, which a
    // conversion of ASCII letters alone would miss.
    EXPECT_EQ(word_set("\u00C4rger\u2014\u00E4RGER"), (std::vector<std::string>{"\u00E4rger"}));
    EXPECT_TRUE(word_set("... \u266A !").empty());
}

TEST(MergeTrackTranscripts, WithoutOtherSideTheMicrophoneComesBackUnchanged) {
    std::vector<EngineSegment> const microphone{segment(0, 400, "yes"), timed(1000, 100, "a b c d e")};
    EXPECT_EQ(merge(microphone, {}, {-20.0F}), microphone);
    // Segments without a letter count as no other side at all: the first microphone segment stays
    // in spite of a margin of -20, far below the drop level.
    EXPECT_EQ(merge(microphone, {segment(0, 400, "..."), segment(500, 600, "  ")}, {-20.0F}), microphone);
}

TEST(MergeTrackTranscripts, ShortSegmentsGoByWordsAndLevelMargin) {
    // Two rules drop a short segment that overlaps enough. Either the other side repeats its
    // words, where two of three are not enough, and the margin is below 10, or the margin is -9 or
    // less and the words don't matter. An unknown margin meets neither rule, so even a repeated
    // "yes" stays. A segment without letters stays at any margin tried here.
    struct Case {
        const char* what;
        std::string mic_text;
        std::vector<std::optional<float>> margins;
        // Sets the overlap with the microphone's 1000 ms: a start at 1650 leaves 350 ms, which
        // just meets the least share of 35 %, and 1651 leaves 349 ms, which does not.
        std::int64_t other_start;
        bool kept;
    };
    // The microphone's segment is 1000-2000; the other side says "Yes indeed
    // we agree" from other_start to 5000.
    std::vector<Case> const cases = {
        {"repeated word, margin unknown", "yes", {std::nullopt}, 1000, true},
        {"repeated word, no margin entry", "yes", {}, 1000, true},
        {"repeated word, margin at the keep level", "yes", {10.0F}, 1000, true},
        {"repeated word, margin just below it", "yes", {9.9F}, 1000, false},
        {"repeated words, any case", "WE, agree", {0.0F}, 1000, false},
        {"different word, margin -12", "no", {-12.0F}, 1000, false},
        {"different word, margin at the drop level", "no", {-9.0F}, 1000, false},
        {"different word, margin -8", "no", {-8.0F}, 1000, true},
        {"one word of three not repeated", "yes we won", {0.0F}, 1000, true},
        {"overlap exactly 35 %", "yes", {0.0F}, 1650, false},
        {"overlap 34.9 %", "yes", {0.0F}, 1651, true},
        {"no overlap, margin -12", "no", {-12.0F}, 2000, true},
        {"no letters", "...", {-20.0F}, 1000, true},
    };
    for (auto const& c : cases) {
        std::vector<EngineSegment> const microphone{segment(1000, 2000, c.mic_text)};
        std::vector<EngineSegment> const others{segment(c.other_start, 5000, "Yes indeed we agree")};
        EXPECT_EQ(merge(microphone, others, c.margins).size(), c.kept ? 1U : 0U) << c.what;
    }
}

TEST(MergeTrackTranscripts, LongSegmentsMatchOnSharedWords) {
    struct Case {
        const char* what;
        std::string other_text;
        bool kept;
    };
    // Ten words, so the rule for longer segments applies, and no margins are passed, so the words
    // alone decide. Sharing 5 of the other side's 8 words is a match, sharing 4 of its 10 is not.
    // An other side of three words is too short to compare with, though all of them occur here.
    std::string const mic_text = "one two three four five six seven eight nine ten";
    std::vector<Case> const cases = {
        {"5 of 8 shared", "one two three four five x y z", false},
        {"3 shared", "one two three x y z w v", true},
        {"4 shared, 4 of 10 is below the ratio", "one two three four a b c d e f", true},
        {"all of a 3-word other side is no candidate", "one two three", true},
    };
    for (auto const& c : cases) {
        // No word timings: a match removes the whole segment.
        std::vector<EngineSegment> const microphone{segment(0, 3000, mic_text)};
        std::vector<EngineSegment> const others{segment(500, 2500, c.other_text)};
        EXPECT_EQ(merge(microphone, others).size(), c.kept ? 1U : 0U) << c.what;
    }
}

TEST(MergeTrackTranscripts, CutsTheEchoedWordsOutAndKeepsPiecesWithOwnWords) {
    struct Case {
        const char* what;
        std::string other_text;
        std::vector<std::string> left;
    };
    // Word midpoints 250, 750, ..., 2750; the other side's 1100-1900 widened
    // by 300 ms reaches only the third and fourth.
    std::vector<Case> const cases = {
        {"the first piece is all echo", "one two three four", {"five six"}},
        {"the last piece is all echo", "three four five six", {"one two"}},
        {"both pieces have their own words", "one three four six", {"one two", "five six"}},
    };
    for (auto const& c : cases) {
        // The widened span, 800-2200, covers the midpoints 1250 and 1750, so "three" and "four"
        // are cut and "one two" and "five six" are left over. A piece then stays only if it has a
        // word that the other side did not say. In the last row "two" saves the whole piece, the
        // repeated "one" included.
        EngineSegment mic = timed(0, 500, "one two three four five six");
        mic.speaker = 4;
        mic.confidence = 0.7F;
        std::vector<EngineSegment> const others{segment(1100, 1900, c.other_text)};
        auto const out = merge({mic}, others);
        EXPECT_EQ(texts(out), c.left) << c.what;
        for (auto const& piece : out) {
            EXPECT_EQ(piece.speaker, 4U) << c.what;
            EXPECT_EQ(piece.confidence, 0.7F) << c.what;
            ASSERT_TRUE(piece.words) << c.what;
            // A piece takes its times from its own first and last word, not from the segment it
            // was cut from.
            EXPECT_EQ(piece.start_ms, piece.words->front().start_ms) << c.what;
            EXPECT_EQ(piece.end_ms, piece.words->back().end_ms) << c.what;
        }
    }
}

TEST(MergeTrackTranscripts, TheOtherSideIsCleanedBeforeMatching) {
    // Two pieces of two words each become one candidate of four words.
    std::vector<EngineSegment> const microphone{segment(1000, 2000, "alpha beta gamma delta")};
    // Two words alone are too few to compare with. Joined over the 100 ms gap they give four, all
    // shared, and with no margin passed only this match can remove the microphone's segment.
    std::vector<EngineSegment> const others{segment(1000, 1500, " alpha beta "),
                                            segment(1600, 2000, "gamma delta")};
    EXPECT_TRUE(merge(microphone, others).empty());
}

TEST(MergeTrackTranscripts, FindsEveryOverlappingOtherSegmentAmongMany) {
    // A long early segment reaches past many short ones that end before the
    // microphone's segment starts.
    std::vector<EngineSegment> others{segment(0, 100000, "long talk of the other side")};
    for (std::int64_t t = 100; t < 80000; t += 1000) others.push_back(segment(t, t + 500, "short"));
    std::vector<EngineSegment> const microphone{segment(90000, 90500, "mine"),
                                                segment(100000, 100500, "mine")};
    // The long segment starts first and ends last, so a search back from 90000 must not stop at
    // the short ones that have already ended. It overlaps the segment at 90000, which goes at
    // margin -12, but only touches the one at 100000, which stays.
    EXPECT_EQ(merge(microphone, others, {-12.0F, -12.0F}), (std::vector<EngineSegment>{microphone[1]}));

    // With no least overlap every other segment overlaps.
    MergeParams any_overlap;
    any_overlap.overlap_ratio = 0;
    // Starts 400 s after the other side's end. An overlap of 0 still meets a least ratio of 0, so
    // the margin of -12 drops it.
    std::vector<EngineSegment> const far{segment(500000, 500500, "mine")};
    std::vector<std::optional<float>> const margins{-12.0F};
    EXPECT_TRUE(merge_track_transcripts(far, others, margins, any_overlap).empty());
}

TEST(SmoothWordFlags, KeepsLoneDropsAndDropsShortKeptGaps) {
    struct Case {
        std::vector<std::uint8_t> flags;
        std::vector<std::uint8_t> smoothed;
    };
    // In the last row the lone flag is cleared before short gaps are filled; the other way round,
    // the single word before it would be flagged and both would go. In {0, 0, 1} the flag has no
    // word after it, so it stays and takes the two words before it along. Three unflagged words
    // are too many to fill.
    std::vector<Case> const cases = {
        {{0, 1, 0, 0}, {0, 0, 0, 0}},
        {{1, 0, 1, 1}, {1, 1, 1, 1}},
        {{1, 1, 0, 0, 0}, {1, 1, 0, 0, 0}},
        {{0, 0, 0}, {0, 0, 0}},
        {{}, {}},
        {{1}, {1}},
        {{0, 0, 1}, {1, 1, 1}},
        {{0, 1, 0, 0, 0, 1, 1}, {0, 0, 0, 0, 0, 1, 1}},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(smooth_word_flags(c.flags), c.smoothed) << ::testing::PrintToString(c.flags);
    }
}

TEST(SplitAtDroppedWords, MakesOnePiecePerRunOfKeptWords) {
    EngineSegment s = segment(0, 1000, "whole");
    s.speaker = 2;
    s.confidence = 0.5F;
    s.words = std::vector<EngineWord>{
        {" a ", 0, 100, {}},      {"", 100, 200, {}},  {"b", 200, 300, {}}, {"x", 300, 400, {}},
        {"\u2014", 400, 500, {}}, {"y", 500, 600, {}}, {"c", 600, 700, {}}, {"d", 700, 800, {}},
    };
    // Seven flags for eight words. Cutting "x" and "y" leaves the dash alone between them, and a
    // run of punctuation makes no piece.
    auto const pieces = split_at_dropped_words(s, std::vector<std::uint8_t>{0, 0, 0, 1, 0, 1, 0});
    ASSERT_EQ(texts(pieces), (std::vector<std::string>{"a b", "c"}));  // "d" lies past the flags
    EXPECT_EQ(pieces[0].start_ms, 0);
    EXPECT_EQ(pieces[0].end_ms, 300);
    // The empty word adds neither text nor a second space, but it stays in the piece's word list.
    EXPECT_EQ(pieces[0].words->size(), 3U);
    EXPECT_EQ(pieces[1].speaker, 2U);
    EXPECT_EQ(pieces[1].confidence, 0.5F);

    // No flag is set, so nothing is cut and the words past the flags stay as well.
    EXPECT_EQ(split_at_dropped_words(s, std::vector<std::uint8_t>{0, 0}), (std::vector<EngineSegment>{s}));
    EngineSegment const bare = segment(0, 1000, "no words");
    EXPECT_EQ(split_at_dropped_words(bare, std::vector<std::uint8_t>{1}), (std::vector<EngineSegment>{bare}));
}

TEST(SegmentWordSets, PairsEachSegmentWithItsWordsInOrder) {
    EngineSegment const first = timed(0, 100, "Hello, hello World");
    EngineSegment const quiet = segment(400, 500, " ... ");
    EngineSegment const third = segment(600, 900, "Caf\xC3\xA9 2 go");
    std::vector<SegmentWords> const out = segment_word_sets({first, quiet, third});
    // A segment without words keeps its place with an empty set, so entry i of the result belongs
    // to segment i of the input.
    std::vector<SegmentWords> const expected = {
        {first, {"hello", "world"}},
        {quiet, {}},
        {third, {"2", "caf\xC3\xA9", "go"}},
    };
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(segment_word_sets({}).empty());
}

TEST(KeepPiecesWithNewWords, KeepsPiecesThatAddAWordOfTheirOwn) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        // Lower case and sorted, the form that word_set returns.
        std::vector<std::string> known;  // sorted
        std::vector<std::string> kept;
    };
    // One new word keeps the whole piece, text unchanged: "everyone" saves "Thank you, everyone".
    // A piece without words brings nothing new, so it goes even when nothing is known.
    std::vector<Case> const cases = {
        {"only known words", {"Thank you!"}, {"much", "thank", "very", "you"}, {}},
        {"one new word", {"Thank you, everyone"}, {"much", "thank", "very", "you"}, {"Thank you, everyone"}},
        {"capitals against lowercase", {"THANK YOU"}, {"thank", "you"}, {}},
        {"nothing known", {"hi there"}, {}, {"hi there"}},
        {"punctuation with nothing known", {" ?! ", "  "}, {}, {}},
        {"order kept", {"new words", "thank you", "more"}, {"thank", "you"}, {"new words", "more"}},
    };
    for (auto const& c : cases) {
        std::vector<EngineSegment> pieces;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            auto const at = static_cast<std::int64_t>(i) * 1000;
            pieces.push_back(segment(at, at + 500, c.pieces[i]));
        }
        EXPECT_EQ(texts(keep_pieces_with_new_words(std::move(pieces), c.known)), c.kept) << c.what;
    }
}

}  // namespace
}  // namespace norv
