#include "norv-asr/silence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace norv {
namespace {

constexpr double rate_hz = 16000.0;

// `seconds` of silence with full-scale bursts over the given sample ranges.
std::vector<float> bursts(double seconds, std::vector<std::pair<std::size_t, std::size_t>> ranges) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate_hz), 0.0f);
    for (const auto& [from, to] : ranges) {
        for (std::size_t i = from; i < to && i < samples.size(); ++i)
            samples[i] = (i % 2 == 0) ? 0.5f : -0.5f;
    }
    return samples;
}

TEST(SilenceTest, OutcomesOfSimpleInputs) {
    EXPECT_EQ(silence_spans({}, rate_hz), SpeechCompaction(Unchanged{}));
    const std::vector<float> one(16000, 0.3f);
    EXPECT_EQ(silence_spans(one, 0.0), SpeechCompaction(Unchanged{}));
    EXPECT_EQ(silence_spans(one, -1.0), SpeechCompaction(Unchanged{}));
    // A constant level is its own 20th percentile, never three times it.
    EXPECT_EQ(silence_spans(one, rate_hz), SpeechCompaction(NoSpeech{}));
    EXPECT_EQ(silence_spans(std::vector<float>(32000, 0.0f), rate_hz), SpeechCompaction(NoSpeech{}));
}

TEST(SilenceTest, SpeechSpansMergeShortPausesAndPad) {
    struct Case {
        std::vector<float> energies;
        std::size_t total;
        SpeechSpans expected;
    };
    auto frames = [](std::size_t n, std::vector<std::size_t> loud) {
        std::vector<float> e(n, 0.0f);
        for (auto i : loud) e[i] = 1.0f;
        return e;
    };
    const Case cases[] = {
        // One 20 ms frame becomes 220 ms with its padding.
        {frames(500, {100}), 500 * 320, {{1.9, 2.12}}},
        // 0.98 s apart: one span.
        {frames(500, {100, 150}), 500 * 320, {{1.9, 3.12}}},
        // 1.02 s apart: two spans, each keeping its padding.
        {frames(500, {100, 152}), 500 * 320, {{1.9, 2.12}, {2.94, 3.16}}},
        // A span that reaches the end ends at the sample count, padding or not.
        {frames(100, {99}), 100 * 320 - 100, {{(99 * 320 - 1600) / rate_hz, (100 * 320 - 100) / rate_hz}}},
        // At the start the padding stops at 0.
        {frames(100, {0}), 100 * 320, {{0.0, (320 + 1600) / rate_hz}}},
        // Fewer than five frames: the threshold comes from the quietest.
        {{0.01f, 0.02f, 0.05f}, 3 * 320, {{0.0, 3 * 320 / rate_hz}}},
    };
    for (const auto& c : cases) {
        const auto spans = speech_spans(c.energies, 320, c.total, rate_hz);
        ASSERT_EQ(spans.size(), c.expected.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_NEAR(spans[i].first, c.expected[i].first, 1e-9);
            EXPECT_NEAR(spans[i].second, c.expected[i].second, 1e-9);
        }
    }
    EXPECT_TRUE(speech_spans({}, 320, 0, rate_hz).empty());
    const std::vector<float> some(10, 1.0f);
    EXPECT_TRUE(speech_spans(some, 0, 3200, rate_hz).empty());
    EXPECT_TRUE(speech_spans(some, 320, 3200, 0.0).empty());
}

TEST(SilenceTest, CompactionJoinsKeptRangesWithShortPauses) {
    // Speech at 1–2 s and 6–7 s of a 10 s track.
    const auto samples = bursts(10, {{16000, 32000}, {96000, 112000}});
    const auto outcome = silence_spans(samples, rate_hz);
    ASSERT_TRUE(std::holds_alternative<Compacted>(outcome));
    const auto& compacted = std::get<Compacted>(outcome);
    ASSERT_EQ(compacted.spans.size(), 2u);
    EXPECT_DOUBLE_EQ(compacted.spans[0].compact_start, 0.0);
    EXPECT_NEAR(compacted.spans[0].source_start, 0.9, 1e-9);
    EXPECT_NEAR(compacted.spans[0].duration, 1.2, 1e-9);
    EXPECT_NEAR(compacted.spans[1].compact_start, 1.2 + 0.6, 1e-9);
    EXPECT_NEAR(compacted.spans[1].source_start, 5.9, 1e-9);
    EXPECT_EQ(compacted.audio.size(), 19200u + 9600u + 19200u);
    // The pause between the ranges is silent, the ranges are the input.
    EXPECT_EQ(compacted.audio[19200 + 100], 0.0f);
    EXPECT_EQ(compacted.audio[1600], samples[16000]);
    EXPECT_EQ(compacted.audio[19200 + 9600 + 1600], samples[96000]);
}

TEST(SilenceTest, MostlySpeechIsLeftUntouched) {
    // Words of 0.5 s with pauses of 0.5 s: the pauses set the floor, and
    // they are short, so the one kept range is nearly the whole track.
    std::vector<std::pair<std::size_t, std::size_t>> words;
    for (std::size_t at = 0; at < 160000; at += 16000) words.emplace_back(at, at + 8000);
    const auto samples = bursts(10, words);
    EXPECT_EQ(silence_spans(samples, rate_hz), SpeechCompaction(Unchanged{}));
}

}  // namespace
}  // namespace norv
