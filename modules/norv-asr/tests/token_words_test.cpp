/*
 * Checks the way from an engine's raw token result to words and segments, one stage at a time.
 * First come the times and confidence of each token, made from parallel lists of starts, durations
 * and log-probabilities. Runs of timed tokens are then joined to one word, to a list of words, or
 * to a segment that carries its words. Last come the choice of words that overlap a time window
 * and the rounding of seconds to whole milliseconds. Each test builds its own input, so the tests
 * share no state and can run in any order.
 */
#include "norv-asr/token_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace norv {
namespace {

// Makes one token, t0, t1 and so on, for each timestamp, so the timestamps set the token count.
// The other two lists may be shorter or empty, which shows what a token gets when its entry is
// missing.
RawResult tokens_result(std::vector<float> timestamps, std::vector<float> durations = {},
                        std::vector<float> log_probs = {}) {
    RawResult result;
    // GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    // Runs before the timestamps are moved out below, because it reads their size.
    for (std::size_t i = 0; i < timestamps.size(); ++i) {
        result.tokens.push_back("t" + std::to_string(i));
    }
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    result.timestamps = std::move(timestamps);
    result.durations = std::move(durations);
    result.ys_log_probs = std::move(log_probs);
    return result;
}

TEST(ParakeetTokenWords, EndsTokensByDurationNextTokenOrChunkEnd) {
    struct Case {
        const char* what;
        RawResult result;
        double length;
        double start;
        // Expected start and end of each token in seconds, with the chunk's start already added.
        std::vector<std::pair<double, double>> times;
    };
    // A duration above zero wins: 0.0 + 0.3 ends at 10.3 although the next token starts at 10.4. A
    // zero duration counts as none, and a last token has no successor, so it ends 0.08 s after its
    // start, at 10.48. From 0.98 that would be 1.06, which the chunk length cuts to 1.0. A token
    // at 1.2 in a 1.0 s chunk would be cut to end before it starts, so its end is held at 1.2.
    const Case cases[] = {
        {"duration, then the next token's start",
         tokens_result({0.0F, 0.4F}, {0.3F, 0.0F}),
         1.0,
         10.0,
         {{10.0, 10.3}, {10.4, 10.48}}},
        {"the last token is capped at the chunk end", tokens_result({0.98F}), 1.0, 0.0, {{0.98, 1.0}}},
        {"never before its start", tokens_result({1.2F}, {0.3F}), 1.0, 0.0, {{1.2, 1.2}}},
        {"no duration: up to the next token",
         tokens_result({0.1F, 0.7F}),
         2.0,
         1.0,
         {{1.1, 1.7}, {1.7, 1.78}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto tokens = parakeet_token_words(c.result, 0, c.result.tokens.size(), c.length, c.start);
        ASSERT_EQ(tokens.size(), c.times.size());
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            // The inputs are floats, and 0.4F is not quite 0.4 as a double, so times are compared
            // within a microsecond.
            EXPECT_NEAR(tokens[i].start, c.times[i].first, 1e-6);
            EXPECT_NEAR(tokens[i].end, c.times[i].second, 1e-6);
            EXPECT_EQ(tokens[i].text, c.result.tokens[i]);
        }
    }
}

TEST(ParakeetTokenWords, ConfidenceIsTheCappedProbability) {
    // Three tokens, but two log-probabilities. exp(0.2) is about 1.22 and is capped at 1,
    // exp(-0.693) is about 0.5, and the third token lies past the end of the list.
    const RawResult result = tokens_result({0.0F, 0.1F, 0.2F}, {}, {0.2F, -0.693F});
    const auto tokens = parakeet_token_words(result, 0, 3, 1.0, 0.0);
    ASSERT_EQ(tokens.size(), 3U);
    EXPECT_EQ(tokens[0].confidence, 1.0F);
    EXPECT_NEAR(tokens[1].confidence, 0.5F, 1e-3);
    EXPECT_EQ(tokens[2].confidence, 1.0F);  // no log-probability
}

TEST(ParakeetTokenWords, ANanTimeTakesTheOtherSide) {
    RawResult result = tokens_result({std::numeric_limits<float>::quiet_NaN()});
    const auto tokens = parakeet_token_words(result, 0, 1, 1.0, 2.0);
    ASSERT_EQ(tokens.size(), 1U);
    // The NaN passes through as the start. The end would be NaN too, but the cap at the chunk's
    // end takes the side that is a number: 2.0 + 1.0 = 3.0.
    EXPECT_TRUE(std::isnan(tokens[0].start));
    EXPECT_DOUBLE_EQ(tokens[0].end, 3.0);
}

TokenTiming token(std::string text, double start, double end, float confidence = 1.0F) {
    return {std::move(text), start, end, confidence};
}

TEST(TokenBuilders, WordMarksBecomeSpacesAndWordBoundaries) {
    // "ld" has no mark, so it continues "wor" and the word runs from 500 to 900 ms. The plain join
    // keeps the space made from the first mark; the segment's text is trimmed.
    const std::vector<TokenTiming> tokens = {token("\u2581Hello", 0.0, 0.4, 0.8F),
                                             token("\u2581wor", 0.5, 0.7, 0.6F), token("ld", 0.7, 0.9, 1.0F)};
    EXPECT_EQ(join_token_texts(tokens), " Hello world");
    const auto segment = token_group_segment(tokens);
    ASSERT_TRUE(segment.has_value());
    EXPECT_EQ(segment->text, "Hello world");
    EXPECT_EQ(segment->start_ms, 0);
    EXPECT_EQ(segment->end_ms, 900);
    // (0.8 + 0.6 + 1.0) / 3 = 0.8, and the two tokens of "world" also average (0.6 + 1.0) / 2 =
    // 0.8.
    EXPECT_NEAR(*segment->confidence, 0.8F, 1e-6);
    EXPECT_FALSE(segment->speaker.has_value());
    ASSERT_TRUE(segment->words.has_value());
    const std::vector<EngineWord> expected = {{"Hello", 0, 400, 0.8F}, {"world", 500, 900, 0.8F}};
    EXPECT_EQ(*segment->words, expected);
}

TEST(TokenBuilders, EmptyTextsMakeNothing) {
    const std::vector<TokenTiming> blank = {token("\u2581", 0.0, 0.1), token(" ", 0.1, 0.2)};
    EXPECT_FALSE(token_group_segment(blank).has_value());
    EXPECT_FALSE(token_run_word(blank).has_value());
    EXPECT_FALSE(token_group_segment({}).has_value());

    // A leading space starts a word like the mark does; empty tokens join the run.
    const std::vector<TokenTiming> tokens = {token(" a", 0.0, 0.1), token("", 0.1, 0.2), token("b", 0.2, 0.3),
                                             token("\u2581", 0.3, 0.4), token(" c", 0.4, 0.5)};
    // "b" extends the first word to 300 ms. The lone mark opens a new word that " c" ends at once;
    // that word has no text and is dropped, so the time from 300 to 400 ms belongs to no word.
    const std::vector<EngineWord> expected = {{"ab", 0, 300, 1.0F}, {"c", 400, 500, 1.0F}};
    EXPECT_EQ(words_from_tokens(tokens), expected);
}

TEST(TokenBuilders, WordAndSegmentShareTimesAndMeanConfidence) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<TokenTiming> tokens;
        std::int64_t start_ms;
        std::int64_t end_ms;
        float confidence;
    };
    // 1.2345 s is 1234.5 ms and becomes 1235. 0.4 ms rounds to 0, and the word is kept although it
    // then has no length. A NaN start becomes 0.
    const Case cases[] = {
        {"half a millisecond rounds away from zero", {token("\u2581a", 1.2345, 1.5, 1.0F)}, 1235, 1500, 1.0F},
        {"under half a millisecond", {token("\u2581a", 0.0, 0.0004, 1.0F)}, 0, 0, 1.0F},
        {"a NaN start", {token("\u2581a", nan, 0.25, 1.0F)}, 0, 250, 1.0F},
        {"the mean confidence",
         {token("\u2581a", 0.0, 0.1, 0.5F), token("b", 0.1, 0.2, 1.0F)},
         0,
         200,
         0.75F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto word = token_run_word(c.tokens);
        const auto segment = token_group_segment(c.tokens);
        ASSERT_TRUE(word.has_value());
        ASSERT_TRUE(segment.has_value());
        EXPECT_EQ(word->start_ms, c.start_ms);
        EXPECT_EQ(word->end_ms, c.end_ms);
        EXPECT_EQ(word->confidence, c.confidence);
        EXPECT_EQ(segment->start_ms, c.start_ms);
        EXPECT_EQ(segment->end_ms, c.end_ms);
        EXPECT_EQ(segment->confidence, c.confidence);
        // The tokens of each case form a single word, so the segment's word list must hold just
        // the word that token_run_word makes of them.
        EXPECT_EQ(segment->words, std::vector<EngineWord>{*word});
    }
}

TEST(WordsInWindow, KeepsWholeWordsThatOverlapTheWindow) {
    const EngineWord word{"ship", 1000, 2000, 0.9F};
    struct Case {
        const char* what;
        std::int64_t from_ms;
        std::int64_t to_ms;
        bool kept;
    };
    // One rule fits all rows: a word is kept when it starts before to_ms and ends after from_ms.
    // The empty window at 1500 meets it, as 1000 < 1500 and 2000 > 1500; at 1000 the word no
    // longer starts before the window's end.
    const Case cases[] = {
        {"touching the window's start", 2000, 3000, false},
        {"overlapping it by one millisecond", 1999, 3000, true},
        {"touching the window's end", 0, 1000, false},
        {"ending one millisecond inside", 0, 1001, true},
        {"inside the word", 1200, 1300, true},
        {"covering the word", 0, 5000, true},
        {"an empty window inside the word", 1500, 1500, true},
        {"an empty window at the word's start", 1000, 1000, false},
        {"a reversed window", 3000, 0, false},
    };
    for (const Case& c : cases) {
        const auto kept = words_in_window(std::vector<EngineWord>{word}, c.from_ms, c.to_ms);
        EXPECT_EQ(kept, c.kept ? std::vector<EngineWord>{word} : std::vector<EngineWord>{}) << c.what;
    }
}

TEST(WordsInWindow, KeepsTheOrderAndCopiesTheWordsUncut) {
    const std::vector<EngineWord> words = {{"we", 0, 400, std::nullopt},
                                           {"ship", 500, 900, 0.5F},
                                           {"on", 1000, 1200, 1.0F},
                                           {"friday", 1300, 1900, {}}};
    // The window cuts into "ship" and "friday", yet both come back with their full times. "we"
    // ends at 400 and stays out.
    EXPECT_EQ(words_in_window(words, 800, 1350), (std::vector<EngineWord>{words[1], words[2], words[3]}));
    EXPECT_TRUE(words_in_window({}, 0, 1000).empty());
}

TEST(MsFromSeconds, RoundsHalfAwayFromZeroAndSaturates) {
    EXPECT_EQ(seconds_to_ms(0.0015), 2);
    EXPECT_EQ(seconds_to_ms(-0.0015), -2);
    EXPECT_EQ(seconds_to_ms(0.0014), 1);
    // Converting NaN or a double outside the range of int64_t is undefined in C++, so these values
    // have to be settled before the cast.
    EXPECT_EQ(seconds_to_ms(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(seconds_to_ms(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(seconds_to_ms(-1e300), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(seconds_to_ms(std::numeric_limits<double>::infinity()),
              std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace norv
