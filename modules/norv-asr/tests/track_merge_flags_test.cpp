/*
 * Checks how drop flags for words are smoothed and how a segment is cut at its flagged words.
 * Flags are written as strings with one character for each word, where 1 means that the word goes.
 * The split takes its flags as given, without smoothing them, so the two steps are tested apart.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "norv-asr/track_merge.h"

namespace norv {
namespace {

std::vector<std::uint8_t> bits(const std::string& text) {
    std::vector<std::uint8_t> flags;
    for (const char c : text) flags.push_back(c == '1' ? 1 : 0);
    return flags;
}

TEST(TrackMergeFlagsTest, SmoothingDropsLoneFlagsAndShortGaps) {
    struct Case {
        std::string in, out;
    };
    // A flag with an unflagged word on both sides is cleared first; then runs of one or two
    // unflagged words beside flagged ones are flagged too. Filling first would turn "0100" into
    // "1111". A lone flag at an edge stays, so "10" becomes "11".
    for (const Case& c : {Case{"0100", "0000"}, Case{"1011", "1111"}, Case{"11000", "11000"},
                          Case{"0000", "0000"}, Case{"", ""}, Case{"1", "1"}, Case{"10", "11"},
                          Case{"010", "000"}, Case{"0011000", "1111000"}, Case{"0001100011", "0001100011"}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(smooth_word_flags(bits(c.in)), bits(c.out));
    }
}

// Word i runs from i * 100 to i * 100 + 90 ms, so a piece's times tell which words are in it. The
// segment's confidence differs from the words' 0.5, which shows that a piece takes the segment's.
EngineSegment segment_of(std::vector<std::string> texts) {
    EngineSegment s;
    s.start_ms = 0;
    s.end_ms = static_cast<std::int64_t>(texts.size()) * 100;
    s.confidence = 0.75f;
    s.speaker = 3;
    std::vector<EngineWord> words;
    std::string text;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        words.push_back(
            {texts[i], static_cast<std::int64_t>(i) * 100, static_cast<std::int64_t>(i) * 100 + 90, 0.5f});
        text += (i ? " " : "") + texts[i];
    }
    s.text = text;
    s.words = words;
    return s;
}

TEST(TrackMergeFlagsTest, SplitKeepsTheUnflaggedRunsAsSegments) {
    const EngineSegment s = segment_of({" we ", "said", "hello", "there", "...", "ok", "x"});
    const auto pieces = split_at_dropped_words(s, bits("0010100"));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].text, "we said");
    EXPECT_EQ(pieces[0].start_ms, 0);
    EXPECT_EQ(pieces[0].end_ms, 190);
    EXPECT_EQ(pieces[0].speaker, 3u);
    EXPECT_EQ(pieces[0].confidence, 0.75f);
    ASSERT_TRUE(pieces[0].words);
    EXPECT_EQ(pieces[0].words->size(), 2u);
    EXPECT_EQ(pieces[1].text, "there");
    EXPECT_EQ(pieces[1].start_ms, 300);
    EXPECT_EQ(pieces[1].end_ms, 390);
    EXPECT_EQ(pieces[2].text, "ok x");
    EXPECT_EQ(pieces[2].start_ms, 500);
    EXPECT_EQ(pieces[2].end_ms, 690);
}

TEST(TrackMergeFlagsTest, SplitEdgeCases) {
    EngineSegment no_words = segment_of({"a"});
    no_words.words.reset();
    EXPECT_EQ(split_at_dropped_words(no_words, bits("1")), std::vector<EngineSegment>{no_words});
    const EngineSegment s = segment_of({"a", "-", "b"});
    // With no flag set the segment comes back whole, even when the list is shorter than the words.
    EXPECT_EQ(split_at_dropped_words(s, bits("000")), std::vector<EngineSegment>{s});
    EXPECT_EQ(split_at_dropped_words(s, bits("")), std::vector<EngineSegment>{s});
    // A run of punctuation only gives no piece.
    EXPECT_TRUE(split_at_dropped_words(s, bits("101")).empty());
    // Words past the end of the flags are not walked.
    const auto pieces = split_at_dropped_words(s, bits("1"));
    EXPECT_TRUE(pieces.empty());
    const auto unicode = split_at_dropped_words(segment_of({"x", "été"}), bits("10"));
    ASSERT_EQ(unicode.size(), 1u);
    EXPECT_EQ(unicode[0].text, "été");
}

}  // namespace
}  // namespace norv
