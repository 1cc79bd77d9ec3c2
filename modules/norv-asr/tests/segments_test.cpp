/*
 * Checks the steps that turn raw engine segments into transcript records: dropping doubtful or
 * speechless segments, cleaning and joining neighbours, and ordering and labelling the result.
 * Most tests run a table of small cases through one function, with values on either side of a
 * limit and the name of the case printed on failure. The steps are tested separately, each on
 * hand-built segments, so no test depends on another's output.
 */
#include "norv-asr/segments.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine_segments.h"

namespace norv {
namespace {

// The two ends of the range serve as times whose difference does not fit in 64 bits. Plain signed
// subtraction would be undefined there, so the tested functions have to saturate.
constexpr std::int64_t max_ms = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min_ms = std::numeric_limits<std::int64_t>::min();

using test::segment;

// Reduces segments to their texts in the same order, so one comparison shows both which were kept
// and how they are ordered.
std::vector<std::string> segment_texts(const std::vector<EngineSegment>& segments) {
    std::vector<std::string> out;
    for (auto const& s : segments) out.push_back(s.text);
    return out;
}

// A segment is dropped only if its confidence is present and below the threshold, and it is also
// short or repeats the last kept text. Repetition ignores case and outer spaces.
TEST(DropRepeatedLowConfidence, DropsShortOrRepeatedLowConfidenceSegments) {
    struct Case {
        const char* what;
        std::vector<EngineSegment> input;
        std::vector<std::string> kept;
    };
    // In the case with "keep", the first echo goes because it lasts 100 ms. The second lasts 900
    // ms and is compared with "keep", not with the dropped echo, so it stays.
    std::vector<Case> const cases = {
        {"confidence exactly at the threshold", {segment(0, 100, "a", 0.3F)}, {"a"}},
        {"600 ms low confidence", {segment(0, 600, "a", 0.1F)}, {}},
        {"601 ms low confidence, nothing kept before", {segment(0, 601, "a", 0.1F)}, {"a"}},
        {"long repetition differing in case and space",
         {segment(0, 1000, "Hello there", 0.9F), segment(1000, 2000, "  hello THERE ", 0.1F)},
         {"Hello there"}},
        {"the same repetition without confidence",
         {segment(0, 1000, "Hello there", 0.9F), segment(1000, 2000, "  hello THERE ")},
         {"Hello there", "  hello THERE "}},
        {"a short segment without confidence", {segment(0, 10, "a")}, {"a"}},
        {"compared with the last kept, not the last dropped",
         {segment(0, 1000, "keep"), segment(1000, 1100, "echo", 0.1F), segment(1100, 2000, "echo", 0.1F)},
         {"keep", "echo"}},
        {"repetition of a repetition that was kept",
         {segment(0, 1000, "echo", 0.1F), segment(1000, 2000, "echo", 0.1F)},
         {"echo"}},
        {"saturated duration is long", {segment(min_ms, max_ms, "a", 0.1F)}, {"a"}},
        {"negative duration is short", {segment(max_ms, min_ms, "a", 0.1F)}, {}},
    };
    for (auto const& c : cases) {
        // The limits are 600 ms, which still counts as short, and 0.3, which no longer counts as
        // low.
        EXPECT_EQ(segment_texts(drop_repeated_low_confidence(c.input, 600, 0.3F)), c.kept) << c.what;
    }
}

TEST(FilterBySpeechSpans, KeepsSegmentsByTheirShareOfSpeech) {
    struct Case {
        const char* what;
        EngineSegment input;
        std::vector<SpeechSpan> spans;
        bool kept;
    };
    // The share is the overlap divided by the segment's length: 500 of 2000 ms gives 0.25.
    // Overlaps are added span by span without merging, so the same 400 ms listed twice gives 0.4
    // and passes, where merged spans would give 0.2.
    std::vector<Case> const cases = {
        {"share 0.25", segment(10000, 12000, "a"), {{11500, 13000}}, false},
        {"share 0.5", segment(10000, 12000, "a"), {{11000, 13000}}, true},
        {"two spans, 0.35", segment(10000, 12000, "a"), {{9000, 10300}, {11600, 12500}}, true},
        {"overlapping spans count twice", segment(10000, 12000, "a"), {{10000, 10400}, {10000, 10400}}, true},
        {"no spans", segment(10000, 12000, "a"), {}, false},
        {"empty segment inside speech", segment(5, 5, "a"), {{0, 10}}, false},
        {"whole time line", segment(min_ms, max_ms, "a"), {{min_ms, max_ms}}, true},
    };
    for (auto const& c : cases) {
        std::vector<EngineSegment> const input{c.input};
        EXPECT_EQ(filter_by_speech_spans(input, c.spans, 0.3).size(), c.kept ? 1U : 0U) << c.what;
        // Both functions get the same cases and must agree on them, including the empty segment,
        // whose zero length cannot serve as a divisor.
        EXPECT_EQ(keep_segments_overlapping_speech(input, c.spans, 0.3).size(), c.kept ? 1U : 0U) << c.what;
    }
}

TEST(FilterBySpeechSpans, WithoutSpansOnlyAThresholdOfZeroKeeps) {
    std::vector<EngineSegment> const input{segment(0, 1000, "a"), segment(1000, 1001, "b")};
    // With no spans each share is 0, and a share equal to the threshold is kept, so zero keeps
    // both segments and 0.01 neither.
    EXPECT_EQ(keep_segments_overlapping_speech(input, {}, 0.0).size(), 2U);
    EXPECT_TRUE(keep_segments_overlapping_speech(input, {}, 0.01).empty());
}

TEST(CleanSegments, DropsTextsWithoutLettersOrDigitsAndTrims) {
    // The segments lie ten seconds apart, far beyond the join gap of 250 ms, so the survivors stay
    // separate and only the text rules show. The superscript two counts as a digit, and the
    // ideographic space is trimmed like an ordinary one.
    std::vector<EngineSegment> const input{
        segment(0, 10, "..."),
        segment(10000, 10010, "\u266A"),
        segment(20000, 20010, " \t "),
        segment(30000, 30010, "\u00B2"),
        segment(40000, 40010, "  caf\u00E9 "),
        segment(50000, 50010, "\u3000\u6F22"),
    };
    EXPECT_EQ(segment_texts(clean_segments(input, 250)),
              (std::vector<std::string>{"\u00B2", "caf\u00E9", "\u6F22"}));
}

TEST(CleanSegments, JoinsCloseFollowersOfTheSameSpeaker) {
    struct Case {
        const char* what;
        EngineSegment first;
        EngineSegment second;
        bool joined;
    };
    // Joining needs a gap of at most 250 ms, a start no earlier than the previous start, and the
    // same speaker, where no speaker differs from speaker 1. An overlap gives a negative gap and
    // joins.
    std::vector<Case> const cases = {
        {"gap exactly the join gap", segment(0, 1000, "a"), segment(1250, 2000, "b"), true},
        {"gap one past", segment(0, 1000, "a"), segment(1251, 2000, "b"), false},
        {"overlapping follower", segment(0, 1000, "a"), segment(500, 2000, "b"), true},
        {"starting before the previous start", segment(100, 1000, "a"), segment(99, 2000, "b"), false},
        {"same start", segment(100, 1000, "a"), segment(100, 2000, "b"), true},
        {"different speakers", segment(0, 1000, "a", {}, 1), segment(1000, 2000, "b", {}, 2), false},
        {"speaker and none", segment(0, 1000, "a", {}, 1), segment(1000, 2000, "b"), false},
        {"same speaker", segment(0, 1000, "a", {}, 1), segment(1000, 2000, "b", {}, 1), true},
        {"gap saturates", segment(min_ms, min_ms, "a"), segment(max_ms, max_ms, "b"), false},
        {"negative gap saturates", segment(min_ms, max_ms, "a"), segment(min_ms, 0, "b"), true},
    };
    for (auto const& c : cases) {
        std::vector<EngineSegment> const input{c.first, c.second};
        auto const out = clean_segments(input, 250);
        if (c.joined) {
            ASSERT_EQ(out.size(), 1U) << c.what;
            EXPECT_EQ(out[0].text, "a b") << c.what;
            EXPECT_EQ(out[0].start_ms, c.first.start_ms) << c.what;
            // The later end wins, not the follower's: in the last case the first segment reaches
            // the maximum and the second ends at 0.
            EXPECT_EQ(out[0].end_ms, std::max(c.first.end_ms, c.second.end_ms)) << c.what;
        } else {
            EXPECT_EQ(out.size(), 2U) << c.what;
        }
    }
}

TEST(CleanSegments, JoinedConfidenceIsWeightedByDuration) {
    struct Case {
        const char* what;
        EngineSegment first;
        EngineSegment second;
        std::optional<float> confidence;
    };
    // Weights are durations: (0.9 * 1000 + 0.5 * 3000) / 4000 = 0.6. If one side has no
    // confidence, the other's is kept unweighted. Durations below 1 ms count as 1, so lengths 0
    // and 1 weigh the same and give 0.5.
    std::vector<Case> const cases = {
        {"both present", segment(0, 1000, "a", 0.9F), segment(1000, 4000, "b", 0.5F), 0.6F},
        {"previous has none", segment(0, 1000, "a"), segment(1000, 4000, "b", 0.5F), 0.5F},
        {"current has none", segment(0, 1000, "a", 0.9F), segment(1000, 4000, "b"), 0.9F},
        {"neither", segment(0, 1000, "a"), segment(1000, 4000, "b"), std::nullopt},
        {"short durations count as 1", segment(0, 0, "a", 1.0F), segment(0, 1, "b", 0.0F), 0.5F},
    };
    for (auto const& c : cases) {
        std::vector<EngineSegment> const input{c.first, c.second};
        auto const out = clean_segments(input, 250);
        // Each pair has to be joined first, or the confidence read below would be that of an
        // unjoined segment.
        ASSERT_EQ(out.size(), 1U) << c.what;
        if (c.confidence) {
            ASSERT_TRUE(out[0].confidence) << c.what;
            EXPECT_FLOAT_EQ(*out[0].confidence, *c.confidence) << c.what;
        } else {
            EXPECT_FALSE(out[0].confidence) << c.what;
        }
    }
}

TEST(CleanSegments, JoinedWordsAppendAndARunGrowsIntoOneSegment) {
    EngineSegment a = segment(0, 1000, " one ");
    a.words = std::vector<EngineWord>{{"one", 0, 1000, {}}};
    EngineSegment b = segment(1100, 1500, "two");  // no words
    // This one lies inside the segment before it, so the joined end must stay at 1500 and not fall
    // back to 1300.
    EngineSegment c = segment(1200, 1300, "three");
    c.words = std::vector<EngineWord>{{"three", 1200, 1300, 0.5F}};
    // The gap is 200 ms from the joined end of 1500 and would be 400 ms from 1300, so this joins
    // only if the run kept its furthest end.
    EngineSegment d = segment(1700, 1900, "four");
    std::vector<EngineSegment> const input{a, b, c, d};
    auto const out = clean_segments(input, 250);
    ASSERT_EQ(out.size(), 1U);
    EXPECT_EQ(out[0].text, "one two three four");
    EXPECT_EQ(out[0].end_ms, 1900);
    // The segment without words adds nothing, and the others' words follow in order with their own
    // times and confidences.
    EXPECT_EQ(out[0].words, (std::vector<EngineWord>{{"one", 0, 1000, {}}, {"three", 1200, 1300, 0.5F}}));

    // The first and third share a speaker and are only 200 ms apart, yet stay separate: a segment
    // is joined only to the one directly before it.
    std::vector<EngineSegment> const alternating{segment(0, 100, "a", {}, 1), segment(150, 250, "b", {}, 2),
                                                 segment(300, 400, "c", {}, 1),
                                                 segment(450, 550, "d", {}, 2)};
    EXPECT_EQ(clean_segments(alternating, 250).size(), 4U);
}

TEST(SortSegmentsWithOffset, OrdersBothTracksByStartMicrophoneFirst) {
    EngineSegment mic_word = segment(500, 900, " hi ", 0.8F, 3);
    mic_word.words = std::vector<EngineWord>{{"hi", 500, 900, 0.7F}};
    // Two segments start at 2000 here and one in the other track, which tests ties; the blank one
    // has to disappear.
    std::vector<EngineSegment> const microphone{segment(2000, 2500, "mic late"), mic_word,
                                                segment(700, 800, "   "),
                                                segment(2000, 2100, "mic late two")};
    std::vector<EngineSegment> const others{segment(2000, 3000, "other same start"),
                                            segment(100, 400, "other first")};
    auto const out = sort_segments_with_offset(microphone, others, 42);
    std::vector<std::string> order;
    for (auto const& r : out) order.push_back(r.speaker_label + ":" + r.text);
    // At 2000 the microphone's segments come before the other track's, and the two from the
    // microphone keep their input order.
    EXPECT_EQ(order, (std::vector<std::string>{"others:other first", "me:hi", "me:mic late",
                                               "me:mic late two", "others:other same start"}));
    TranscriptSegment expected;
    expected.meeting_id = 42;
    expected.speaker_label = "me";
    expected.start_ms = 500;
    expected.end_ms = 900;
    expected.text = "hi";
    expected.confidence = 0.8F;
    expected.words = std::vector<Word>{{"hi", 500, 900, 0.7F}};
    // The whole record is compared: the text is trimmed, times and words are carried over, and the
    // label comes from the track, not from the segment's speaker number 3.
    EXPECT_EQ(out[1], expected);
}

TEST(LabelledSegmentsToTranscript, OrdersByStartThenPositionWithOwnLabels) {
    // Two segments start at 100. The one listed first stays first although it ends later, so the
    // end plays no part in the order. The blank one is dropped even though it starts earliest.
    std::vector<LabelledSegment> const input{
        {segment(300, 400, "c "), "others_2"},
        {segment(100, 200, "a"), "me"},
        {segment(100, 150, "b"), "others_1"},
        {segment(50, 60, " \n"), "others"},
    };
    auto const out = labelled_segments_to_transcript(input, 7);
    std::vector<std::string> order;
    for (auto const& r : out)
        order.push_back(r.speaker_label + ":" + r.text + ":" + std::to_string(r.meeting_id));
    EXPECT_EQ(order, (std::vector<std::string>{"me:a:7", "others_1:b:7", "others_2:c:7"}));
}

TEST(TranscriptSegmentsFromLabelled, OneRecordPerPairInTheOrderGiven) {
    EngineSegment first = segment(100, 900, "  hello there \n");
    first.confidence = 0.5F;
    first.words = std::vector<EngineWord>{{"hello", 100, 400, 0.4F}, {"there", 500, 900, {}}};
    std::vector<LabelledSegment> const list{
        {segment(2000, 2500, "later"), "others_2"},
        {first, "me"},
    };
    // The positions are the caller's business: given out of step, they change nothing.
    std::vector<std::pair<std::size_t, std::reference_wrapper<const LabelledSegment>>> pairs{
        {7, std::cref(list[1])}, {3, std::cref(list[0])}};
    // The pairs only refer to entries of list, so list must live through the call. Sorting by the
    // numbers 3 and 7 would put "later" first; the expected order is that of the pairs.
    std::vector<TranscriptSegment> const out = transcript_segments_from_labelled(std::move(pairs), 9);

    TranscriptSegment hello;
    hello.meeting_id = 9;
    hello.speaker_label = "me";
    hello.start_ms = 100;
    hello.end_ms = 900;
    hello.text = "hello there";
    hello.confidence = 0.5F;
    hello.words = std::vector<Word>{{"hello", 100, 400, 0.4F}, {"there", 500, 900, {}}};
    TranscriptSegment later;
    later.meeting_id = 9;
    later.speaker_label = "others_2";
    later.start_ms = 2000;
    later.end_ms = 2500;
    later.text = "later";
    EXPECT_EQ(out, (std::vector<TranscriptSegment>{hello, later}));
    EXPECT_TRUE(transcript_segments_from_labelled({}, 9).empty());
}

}  // namespace
}  // namespace norv
