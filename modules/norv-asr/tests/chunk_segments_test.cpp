/*
 * Pins how the answer for one chunk of audio becomes segments timed in milliseconds on the whole
 * track. chunk_response_segments prefers the answer's own segments, turns to its words when no
 * segment survives the window, and spreads the plain text over the span when neither leaves
 * anything. The smaller functions are tested first on their own: placing a time, joining words,
 * and removing words repeated from the previous chunk.
 */
#include "norv-asr/chunk_segments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace norv {
namespace {

using openai::Response;
using openai::ResponseSegment;
using openai::TimestampedWord;

EngineWord word(std::string text, std::int64_t start, std::int64_t end) {
    return EngineWord{std::move(text), start, end, std::nullopt};
}

// Leaving out the words gives a segment with no word list at all, which is a different value from
// an empty list.
EngineSegment text_segment(std::string text, std::int64_t start, std::int64_t end,
                           std::optional<std::vector<EngineWord>> words = std::nullopt) {
    EngineSegment s;
    s.text = std::move(text);
    s.start_ms = start;
    s.end_ms = end;
    s.words = std::move(words);
    return s;
}

TEST(ChunkSegments, TimesLandOnTheTrackRoundedHalfAwayOrAtTheChunkStart) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 2.0625 s is exactly 2062.5 ms in binary, so this is a true tie: rounding half to even would
    // give 2062.
    EXPECT_EQ(chunk_time_ms(2.0625, 0), 2063);
    EXPECT_EQ(chunk_time_ms(1.0, 478'000), 479'000);
    EXPECT_EQ(chunk_time_ms(-0.5, 478'000), 477'500);  // negative but still after zero
    EXPECT_EQ(chunk_time_ms(-0.5, 0), 0);
    // Neither NaN nor infinity names a moment, so the time falls back to the chunk's start.
    EXPECT_EQ(chunk_time_ms(nan, 478'000), 478'000);
    EXPECT_EQ(chunk_time_ms(inf, 478'000), 478'000);
    // Finite but far beyond 64 bits: converting such a double to an integer is undefined in C++,
    // so the result has to be capped before the cast.
    EXPECT_EQ(chunk_time_ms(1e300, 0), std::numeric_limits<std::int64_t>::max());
}

TEST(ChunkSegments, WordTextsJoinWithoutASpaceBeforeClosingMarks) {
    // An opening bracket keeps its space, a closing mark loses it. In the long case the blank
    // pieces vanish, "a " and " 50" are trimmed and joined by one space, and every later mark
    // attaches directly.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"Hello", ",", "world", "!"}, "Hello, world!"},
        {{"it", "\u2019s"}, "it\u2019s"},
        {{"rate", "(approx"}, "rate (approx"},
        {{" ", "a ", "", " 50", "%", ")", "]", "}", "'s", ";", ":", "?", "."}, "a 50%)]}'s;:?."},
        {{}, ""},
    };
    for (const auto& [texts, joined] : cases) {
        std::vector<EngineWord> words;
        for (const auto& text : texts) words.push_back(word(text, 0, 1));
        EXPECT_EQ(join_word_texts(words), joined);
    }
}

TEST(ChunkSegments, TheLongestRunSharedAcrossTheSeamIsRemoved) {
    // Case and punctuation don't count in the comparison: "meet on Monday." matches "Meet on
    // monday", three words, and only "at nine" is left.
    EXPECT_EQ(strip_overlap_words("we will meet on Monday.", "Meet on monday at nine"),
              (std::pair<std::string, bool>{"at nine", true}));
    // Two shared words are too few; the text stays as it came.
    EXPECT_EQ(strip_overlap_words("see you Monday", "you  Monday then"),
              (std::pair<std::string, bool>{"you  Monday then", false}));
    EXPECT_EQ(strip_overlap_words("", "a b c"), (std::pair<std::string, bool>{"a b c", false}));
}

TEST(ChunkSegments, SegmentsAreKeptInsideTheWindowAndRebuiltFromWordsInTheLeadIn) {
    // A later chunk: [478000, 958000) with a 2 s lead-in, window from 480000.
    Response response;
    response.text = "ignored";
    // On the track these are 478000-479000 (before the window), 479500-481000 (start moved up to
    // 480000), a reversed span, a blank text, and 483000-1478000 (end cut to 958000). Only the
    // second and the last survive.
    response.segments = std::vector<ResponseSegment>{
        {0.0, 1.0, "entirely in the lead-in"}, {1.5, 3.0, " straddles the lead-in "},
        {3.0, 2.0, "ends before it starts"},   {4.0, 5.0, "   "},
        {5.0, 1000.0, " runs past the end "},
    };
    response.words = std::vector<TimestampedWord>{
        {1.5, 1.9, "straddles"},                                          // ends before the window: dropped
        {1.9, 2.4, " the "},                                              // straddles the window start
        {2.4, 3.0, "lead-in"},   {5.0, 6.0, "runs"}, {6.0, 6.0, "zero"},  // no length: dropped
    };
    const auto got = chunk_response_segments(response, "", 478'000, 958'000, 2000);
    // The first segment began in the lead-in, so its text is rebuilt from the words left in the
    // window and "straddles" is gone. The second began after it and keeps its full text, though
    // only "runs" has a word entry.
    const std::vector<EngineSegment> expected = {
        text_segment("the lead-in", 480'000, 481'000,
                     std::vector{word("the", 480'000, 480'400), word("lead-in", 480'400, 481'000)}),
        text_segment("runs past the end", 483'000, 958'000, std::vector{word("runs", 483'000, 484'000)}),
    };
    EXPECT_EQ(got, expected);

    // Without windowed words a text_segment from the lead-in keeps its own text.
    response.words.reset();
    response.segments = std::vector<ResponseSegment>{{1.0, 2.5, " in the lead-in without words "}};
    EXPECT_EQ(chunk_response_segments(response, "", 478'000, 958'000, 2000),
              (std::vector<EngineSegment>{text_segment("in the lead-in without words", 480'000, 480'500)}));
}

TEST(ChunkSegments, WithoutUsableSegmentsWordsAreGroupedIntoSentences) {
    // "two" ends at 0.9 s. A third word at 2.4 s leaves 1500 ms and starts a new group, one at 2.1
    // s leaves exactly 1200 ms and stays.
    const std::vector<std::pair<double, std::vector<std::string>>> cases = {
        {2.4, {"one.", "two", "three"}},  // closes on the full stop, on the 1500 ms gap, at the end
        {2.1, {"one.", "two three"}},     // a gap of exactly 1200 ms keeps the group
    };
    for (const auto& [third, texts] : cases) {
        Response response;
        response.text = "one. two three";
        // All segments outside the window: the words answer.
        response.segments = std::vector<ResponseSegment>{{-5.0, -1.0, "before"}};
        response.words = std::vector<TimestampedWord>{
            {0.0, 0.4, "one."}, {0.5, 0.9, "two"}, {third, third + 0.4, "three"}};
        const auto got = chunk_response_segments(response, "", 0, 480'000, 0);
        std::vector<std::string> got_texts;
        for (const auto& s : got) {
            got_texts.push_back(s.text);
            // Stops the test here if the list is absent, because the next lines dereference it.
            ASSERT_TRUE(s.words);
            EXPECT_EQ(s.start_ms, s.words->front().start_ms);
            EXPECT_EQ(s.end_ms, s.words->back().end_ms);
            EXPECT_FALSE(s.confidence);
            EXPECT_FALSE(s.speaker);
        }
        EXPECT_EQ(got_texts, texts);
    }
}

TEST(ChunkSegments, TheFirstChunksWindowDropsWordsTouchingItsEdges) {
    Response response;
    response.text = "x";
    // "before" ends exactly at 0 and "after" starts exactly at 10000, the window's open end, so
    // neither has any length inside it.
    response.words =
        std::vector<TimestampedWord>{{-1.0, 0.0, "before"}, {0.0, 1.0, "inside"}, {10.0, 11.0, "after"}};
    const auto got = chunk_response_segments(response, "", 0, 10'000, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "inside");
}

TEST(ChunkSegments, PlainTextIsSpreadOverTheSpanAfterTheSharedWords) {
    Response response;
    response.text = "meet on monday at nine. Bring the notes.";
    // The previous chunk ended with "meet on Monday": the span starts after the lead-in.
    auto got = chunk_response_segments(response, "so we meet on Monday", 478'000, 488'000, 2000);
    // Five words remain over 480000-488000. The first sentence has two of them, so it gets 8000 *
    // 2 / 5 = 3200 ms and the second sentence takes the rest.
    EXPECT_EQ(got, (std::vector<EngineSegment>{text_segment("at nine.", 480'000, 483'200),
                                               text_segment("Bring the notes.", 483'200, 488'000)}));
    // Nothing shared: the whole chunk.
    got = chunk_response_segments(response, "", 0, 9'000, 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].start_ms, 0);
    EXPECT_EQ(got[0].end_ms, 5'625);  // 5 of 8 words
    EXPECT_EQ(got[1].end_ms, 9'000);

    EXPECT_TRUE(chunk_response_segments(Response{}, "", 0, 1000, 0).empty());
}

}  // namespace
}  // namespace norv
