/*
 * Feeds the level code small synthetic tracks whose peak, RMS and loudness are known in advance,
 * and compares gains, sample positions, level differences and bleed marks with figures worked out
 * by hand. The tests climb from normalizing one buffer, through comparing two tracks in decibels
 * over a time window, to marking words as bleed and cutting them out of segments. Time is given in
 * milliseconds and turned into positions at 16 samples per millisecond, so a one-second track
 * holds 16000 samples. The helpers build the buffers and timed segments, and no state passes from
 * one test to the next.
 */
#include "levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace norv {
namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// Makes a new buffer on each call, so comparing two pointers tells whether normalize_level handed
// back its input or made another.
Samples shared(std::vector<float> samples) {
    return std::make_shared<const std::vector<float>>(std::move(samples));
}

// `n` samples with the given peak (the first sample) and the rest a constant
// that brings the RMS to `rms`.
std::vector<float> with_peak_and_rms(std::size_t n, float peak, float rms) {
    std::vector<float> samples(n);
    samples[0] = peak;
    // Solves n * rms² = peak² + (n - 1) * rest for the square of the remaining samples. With n
    // 10000, peak 0.5 and RMS 0.02 that is (4 - 0.25) / 9999, about 0.000375, so the others are
    // about 0.0194. It needs n of at least 2 and a peak² no larger than n * rms², or the root
    // below has no real value.
    const double rest =
        (static_cast<double>(n) * rms * rms - static_cast<double>(peak) * peak) / static_cast<double>(n - 1);
    // The sign alternates, which leaves the RMS alone because only squares enter it.
    for (std::size_t i = 1; i < n; ++i)
        samples[i] = (i % 2 ? 1.0f : -1.0f) * static_cast<float>(std::sqrt(rest));
    return samples;
}

TEST(LevelsTest, NormalizeLevelGains) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::optional<float> gain;  // none: the same buffer back
    };
    // The expected gain is the smallest limit that applies. For the samples with a NaN the peak
    // alone would allow 0.97 / 0.1 = 9.7, so the cap of 8 decides; for peak 0.5 it is 0.97 / 0.5 =
    // 1.94. The two RMS cases fix the silence limit as exclusive: 0.0005 itself gets no gain.
    const std::vector<Case> cases = {
        {"digital silence", std::vector<float>(1000, 0.0f), std::nullopt},
        {"quiet: capped at 8", with_peak_and_rms(10000, 0.01f, 0.001f), 8.0f},
        {"loud: 0.97 / 0.95 is below 1.05", with_peak_and_rms(10000, 0.95f, 0.1f), std::nullopt},
        {"peak 0.5, RMS 0.02", with_peak_and_rms(10000, 0.5f, 0.02f), 0.97f / 0.5f},
        {"RMS of exactly 0.0005", std::vector<float>(1024, 0.0005f), std::nullopt},
        {"RMS just above 0.0005", std::vector<float>(1024, 0.00051f), 8.0f},
        {"not-a-number samples skipped in the peak", {std::nanf(""), 0.1f, -0.1f, 0.05f}, 8.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Samples input = shared(c.samples);
        const Samples output = normalize_level(input);
        // In place: the same gain and samples, and taken off again, the
        // track as it was within a rounding.
        std::vector<float> track = c.samples;
        const std::optional<float> gain = level_in_place(track);
        EXPECT_EQ(gain, c.gain);
        // NaN is unequal to itself, so such samples need their own check here and in the loops
        // below.
        for (std::size_t i = 0; i < track.size(); ++i) {
            if (std::isnan((*output)[i]))
                EXPECT_TRUE(std::isnan(track[i]));
            else
                EXPECT_EQ(track[i], (*output)[i]);
        }
        if (gain) unlevel_in_place(track, *gain);
        // The tolerance scales with the sample, so a zero has to come back as exactly zero.
        for (std::size_t i = 0; i < track.size(); ++i) {
            if (std::isnan(c.samples[i]))
                EXPECT_TRUE(std::isnan(track[i]));
            else
                EXPECT_NEAR(track[i], c.samples[i], std::fabs(c.samples[i]) * 2e-7f);
        }
        // Without a gain the pointers must be equal: no copy is made.
        if (!c.gain) {
            EXPECT_EQ(output, input);
            continue;
        }
        // A gain has to produce a second buffer, since the input is shared and const.
        ASSERT_NE(output, input);
        ASSERT_EQ(output->size(), input->size());
        for (std::size_t i = 0; i < input->size(); ++i) {
            // std::clamp returns a NaN unchanged because both of its comparisons are false, so the
            // expected value stays NaN too.
            const float expected = std::clamp((*input)[i] * *c.gain, -1.0f, 1.0f);
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan((*output)[i]));
            else
                EXPECT_FLOAT_EQ((*output)[i], expected);
        }
    }
    // Null and empty input have no peak to measure and come back as they are.
    EXPECT_EQ(normalize_level(nullptr), nullptr);
    const Samples empty = shared({});
    EXPECT_EQ(normalize_level(empty), empty);
}

TEST(LevelsTest, NormalizeLevelClampsToFullScale) {
    // One large sample among a quiet rest: the gain from the RMS would push
    // nothing past 1, but the cap of 0.97 / peak wins.
    std::vector<float> samples = with_peak_and_rms(10000, 0.2f, 0.01f);
    const Samples output = normalize_level(shared(samples));
    // The gain is 0.97 / 0.2 = 4.85, which puts the peak at 0.97.
    EXPECT_FLOAT_EQ((*output)[0], 0.97f);
    for (const float v : *output) EXPECT_LE(std::fabs(v), 1.0f);
}

TEST(LevelsTest, SampleIndexOfMilliseconds) {
    struct Case {
        std::int64_t ms, samples;
    };
    // The extreme values would overflow when multiplied by 16, so they must stay at the ends of
    // the range instead of wrapping round.
    for (const Case c : {Case{0, 0}, Case{1, 16}, Case{-1, -16}, Case{1000, 16000},
                         Case{int64_max, int64_max}, Case{int64_min, int64_min}}) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(samples_at_ms(c.ms), c.samples);
    }
}

// GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
EngineSegment with_words(std::vector<std::pair<std::int64_t, std::int64_t>> times) {
    EngineSegment s;
    std::vector<EngineWord> words;
    for (std::size_t i = 0; i < times.size(); ++i) {
        words.push_back({"w" + std::to_string(i), times[i].first, times[i].second, std::nullopt});
        // Builds "w0 w1 w2", the same joining with single spaces that drop_bleed_words is expected
        // to produce for the pieces it cuts.
        s.text += (i ? " w" : "w") + std::to_string(i);
    }
    // The bounds are simply the first word's start and the last word's end, even when the times
    // are out of order.
    s.start_ms = times.empty() ? 0 : times.front().first;
    s.end_ms = times.empty() ? 0 : times.back().second;
    s.words = std::move(words);
    return s;
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

TEST(LevelsTest, LevelDifferenceWindows) {
    const std::vector<float> mic(16000, 0.1f);   // 1 s at -20 dB
    const std::vector<float> other(8000, 1.0f);  // 0.5 s at 0 dB
    const std::vector<float> silent(16000, 0.0f);
    struct Case {
        const char* name;
        std::span<const float> mic, other;
        std::int64_t start, end, offset;
        std::optional<float> difference;
    };
    // The offset is added to the microphone's times to find the window in the other track. That
    // track lasts 500 ms, so a shift of 400 reads 400 to 500 ms and just fits, while a shift of
    // 500 starts at its end and gives no value. The extreme cases hold the arithmetic to
    // saturating at the range's ends.
    const std::vector<Case> cases = {
        {"both windows", mic, other, 0, 100, 0, -20.0f},
        {"shifted into the other track", mic, other, 0, 100, 400, -20.0f},
        {"shifted past the other track", mic, other, 0, 100, 500, std::nullopt},
        {"negative shift starts at 0", mic, other, 0, 100, -300, -20.0f},
        {"past the microphone track", mic, other, 1000, 1100, -600, std::nullopt},
        {"empty span", mic, other, 100, 100, 0, std::nullopt},
        {"reversed span", mic, other, 100, 50, 0, std::nullopt},
        {"empty other track", mic, {}, 0, 100, 0, std::nullopt},
        {"two silent windows floor alike", silent, silent, 0, 100, 0, 0.0f},
        {"extreme span", mic, other, int64_min, int64_max, 0, -20.0f},
        {"extreme offset forwards", mic, other, 0, 100, int64_max, std::nullopt},
        {"extreme offset backwards", mic, other, 0, 100, int64_min, -20.0f},
        {"extreme start", mic, other, int64_min, 0, 0, -20.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = level_difference_db(c.mic, c.other, c.start, c.end, c.offset);
        // Fatal on a mismatch, because the expected value is dereferenced below whenever one was
        // measured.
        ASSERT_EQ(got.has_value(), c.difference.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.difference, 1e-4f);
        }
    }
    const std::vector<EngineSegment> segments = {with_words({{0, 100}}), with_words({{2000, 2100}})};
    // The result keeps one entry per segment even when nothing can be compared.
    EXPECT_EQ(level_differences(segments, mic, {}, 0),
              (std::vector<std::optional<float>>{std::nullopt, std::nullopt}));
    const auto both = level_differences(segments, mic, other, 0);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(both[0]);
    // 2000 ms is sample 32000, beyond both one-second tracks.
    EXPECT_FALSE(both[1]);
}

TEST(LevelsTest, BleedMarksAtTheThreshold) {
    const std::vector<float> other(16000, 0.5f);
    // Turns decibels relative to the other track into an amplitude: -9.1 dB gives 0.5 *
    // 10^(-0.455), about 0.175.
    const auto mic_at = [](float db) {
        return std::vector<float>(16000, 0.5f * std::pow(10.0f, db / 20.0f));
    };
    const EngineSegment word = with_words({{100, 300}});
    struct Case {
        const char* name;
        float mic_db;
        bool marked;
    };
    for (const Case& c : {Case{"9.1 dB quieter", -9.1f, true}, Case{"8.9 dB quieter", -8.9f, false},
                          Case{"louder", 3.0f, false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bleed_word_flags(word, mic_at(c.mic_db), other, 0, -9.0f), std::vector<bool>{c.marked});
    }
    // Exactly at the threshold counts as marked, a hair below does not.
    const std::vector<float> mic = mic_at(-9.0f);
    // The measured difference itself serves as the threshold, since rounding may keep it from
    // being exactly -9.
    const float difference = *level_difference_db(mic, other, 100, 300, 0);
    EXPECT_EQ(bleed_word_flags(word, mic, other, 0, difference), std::vector<bool>{true});
    EXPECT_EQ(bleed_word_flags(word, mic, other, 0, std::nextafter(difference, -1e9f)),
              std::vector<bool>{false});

    const std::vector<float> quiet = mic_at(-30.0f);
    const EngineSegment odd =
        with_words({{100, 100}, {200, 150}, {2000, 2100}, {500, 600}, {int64_min, int64_max}});
    // Zero and negative durations, past the microphone's end, past the other
    // track's end after the shift: never marked. The word over all time
    // reads both whole tracks.
    EXPECT_EQ(bleed_word_flags(odd, quiet, other, 0, -9.0f),
              (std::vector<bool>{false, false, false, true, true}));
    // The shift moves the word at 500 to 600 ms to 1100 to 1200 ms, past the other track's one
    // second.
    EXPECT_EQ(bleed_word_flags(odd, quiet, other, 600, -9.0f),
              (std::vector<bool>{false, false, false, false, true}));
    EXPECT_EQ(bleed_word_flags(odd, quiet, other, int64_max, -9.0f),
              (std::vector<bool>{false, false, false, false, true}));
}

TEST(LevelsTest, DropBleedWordsCutsSegments) {
    // Nine words of 100 ms from 100 ms on. The microphone is quiet under
    // words 3 and 4 (400 to 600 ms), and the other track, 100 ms earlier, is
    // loud at the same moments: those two are bleed.
    std::vector<float> mic(16000, 0.3f), other(16000, 0.001f);
    // Samples 6400 to 9600 are 400 to 600 ms.
    for (std::size_t i = 6400; i < 9600; ++i) mic[i] = 0.01f;
    // Samples 4800 to 8000 are 300 to 500 ms, which the offset of -100 lines up with the quiet
    // stretch. There the microphone is about 34 dB below the other track; elsewhere it is far
    // louder.
    for (std::size_t i = 4800; i < 8000; ++i) other[i] = 0.5f;
    std::vector<std::pair<std::int64_t, std::int64_t>> times;
    for (std::int64_t i = 0; i < 9; ++i) times.push_back({100 + i * 100, 200 + i * 100});
    EngineSegment no_words;
    no_words.text = "no timings";
    const std::vector<EngineSegment> segments = {no_words, with_words(times)};
    const auto kept = drop_bleed_words(segments, mic, other, -100, -9.0f);
    ASSERT_EQ(kept.size(), 3u);
    // A segment without word times cannot be cut and passes through whole.
    EXPECT_EQ(kept[0], no_words);
    EXPECT_EQ(kept[1].text, "w0 w1 w2");
    EXPECT_EQ(kept[1].start_ms, 100);
    // Each piece takes its bounds from the words it keeps, so the first ends with w2 at 400 ms and
    // the second starts with w5 at 600 ms.
    EXPECT_EQ(kept[1].end_ms, 400);
    EXPECT_EQ(kept[2].text, "w5 w6 w7 w8");
    EXPECT_EQ(kept[2].start_ms, 600);
    EXPECT_EQ(kept[2].end_ms, 1000);
    // Nothing louder elsewhere: segments come back as they were.
    EXPECT_EQ(drop_bleed_words(segments, mic, std::vector<float>(16000, 0.0f), 0, -9.0f), segments);
}

}  // namespace
}  // namespace norv
