#include "norv-asr/noise_suppress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace norv {
namespace {

std::vector<float> noise(std::size_t n, float amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> value(0.0f, amplitude);
    std::vector<float> samples(n);
    for (float& v : samples) v = value(random);
    return samples;
}

double rms_of(std::span<const float> samples) {
    double sum = 0;
    for (const float v : samples) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(NoiseSuppressTest, UnusableConfigurationsCopyTheInput) {
    const std::vector<float> input = noise(3000, 0.1f, 1);
    struct Case {
        const char* name;
        NoiseSuppressorConfig config;
    };
    std::vector<Case> cases(5);
    cases[0] = {"frame of 0", {}};
    cases[0].config.frame_len = 0;
    cases[1] = {"frame of 3", {}};
    cases[1].config.frame_len = 3;
    cases[2] = {"odd frame", {}};
    cases[2].config.frame_len = 511;
    cases[3] = {"no sub-window frames", {}};
    cases[3].config.subwindow_frames = 0;
    cases[4] = {"no sub-windows", {}};
    cases[4].config.subwindows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(noise_suppressor_new(c.config));
        EXPECT_EQ(noise_suppress_track(input, c.config), input);
    }
    NoiseSuppressorConfig smallest;
    smallest.frame_len = 4;
    EXPECT_TRUE(noise_suppressor_new(smallest));
    EXPECT_NE(noise_suppress_track(input, smallest), input);
}

TEST(NoiseSuppressTest, OutputLengthEqualsInputLength) {
    EXPECT_TRUE(noise_suppress_track({}, {}).empty());
    // Shorter than a frame (only the flush runs frames), around one frame,
    // and past a piece and the pending buffer's compaction.
    for (const std::size_t n :
         {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{511}, std::size_t{512},
          std::size_t{513}, std::size_t{1000}, std::size_t{163840 + 7}}) {
        SCOPED_TRACE(n);
        const auto output = noise_suppress_track(noise(n, 0.1f, 2), {});
        EXPECT_EQ(output.size(), n);
        for (const float v : output) ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(NoiseSuppressTest, FirstFrameGains) {
    struct Case {
        const char* name;
        float amplitude;
        float low, high;  // bounds of every bin's gain after the first frame
    };
    // Power above 1e-12: the frame is its own noise estimate, raw gain
    // 1 - 2.1 = -1.1, floored 0.18, smoothed 0.4 * 0.18 + 0.6 = 0.672.
    // Power below 1e-12 divides by 1e-12 and leaves the gain near 1;
    // digital silence gives a raw gain of exactly 1.
    for (const Case& c : {Case{"noise", 0.1f, 0.672f, 0.672f}, Case{"power below 1e-12", 1e-10f, 0.99f, 1.0f},
                          Case{"digital silence", 0.0f, 1.0f, 1.0f}}) {
        SCOPED_TRACE(c.name);
        auto state = noise_suppressor_new({});
        ASSERT_TRUE(state);
        const auto out = noise_suppress_frame(*state, noise(512, c.amplitude, 3));
        EXPECT_EQ(out.size(), 256u);
        ASSERT_EQ(state->last_gains.size(), 257u);
        for (const float g : state->last_gains) {
            EXPECT_GE(g, c.low - 1e-6f);
            EXPECT_LE(g, c.high + 1e-6f);
        }
    }
}

TEST(NoiseSuppressTest, UnitGainsReconstructTheInput) {
    // Strength 0 keeps every gain at 1. The first hop is covered by one
    // frame only: input times w^2 / norm; everything after by two.
    NoiseSuppressorConfig config;
    config.strength = 0.0f;
    const std::vector<float> input = noise(5000, 0.2f, 4);
    const auto output = noise_suppress_track(input, config);
    ASSERT_EQ(output.size(), input.size());
    EXPECT_EQ(output[0], 0.0f);
    for (std::size_t k = 0; k < 256; ++k) {
        const float w = (1.0f - std::cos(static_cast<float>(k) * 6.2831855f / 512.0f)) * 0.5f;
        const float w2 = (1.0f - std::cos(static_cast<float>(k + 256) * 6.2831855f / 512.0f)) * 0.5f;
        EXPECT_NEAR(output[k], input[k] * w * w / std::max(w * w + w2 * w2, 1e-6f), 1e-5f) << k;
    }
    for (std::size_t k = 256; k < input.size(); ++k) ASSERT_NEAR(output[k], input[k], 1e-5f) << k;
}

TEST(NoiseSuppressTest, PiecesGiveTheSameOutputAsOneTrack) {
    const std::vector<float> input = noise(200000, 0.1f, 5);
    const auto whole = noise_suppress_track(input, {});
    auto state = noise_suppressor_new({});
    ASSERT_TRUE(state);
    std::vector<float> streamed;
    std::size_t at = 0;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{777}, std::size_t{100000}, std::size_t{3}}) {
        const auto out = noise_suppress_push(*state, std::span<const float>(input).subspan(at, piece));
        streamed.insert(streamed.end(), out.begin(), out.end());
        at += piece;
    }
    const auto out = noise_suppress_push(*state, std::span<const float>(input).subspan(at));
    streamed.insert(streamed.end(), out.begin(), out.end());
    const auto rest = noise_suppress_flush(*state);
    streamed.insert(streamed.end(), rest.begin(), rest.end());
    EXPECT_EQ(streamed, whole);
    // The pending input dropped its consumed prefix on the way.
    EXPECT_LT(state->pending.size(), input.size());
}

TEST(NoiseSuppressTest, InPlaceMatchesPushAndFlushAtEveryTrackEnd) {
    // Track ends before, at and after frame and hop boundaries: the frames
    // near the end are zero-padded, the last hop's output partial.
    for (const std::size_t n : {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{257},
                                std::size_t{511}, std::size_t{512}, std::size_t{513}, std::size_t{767},
                                std::size_t{768}, std::size_t{769}, std::size_t{5000}}) {
        SCOPED_TRACE(n);
        const std::vector<float> input = noise(n, 0.1f, 8);
        auto state = noise_suppressor_new({});
        ASSERT_TRUE(state);
        std::vector<float> streamed = noise_suppress_push(*state, input);
        const auto rest = noise_suppress_flush(*state);
        streamed.insert(streamed.end(), rest.begin(), rest.end());
        std::vector<float> samples = input;
        noise_suppress_in_place(samples, {});
        EXPECT_EQ(samples, streamed);
    }
    // A refused configuration leaves the samples alone.
    NoiseSuppressorConfig odd;
    odd.frame_len = 511;
    std::vector<float> samples = noise(1000, 0.1f, 9);
    const std::vector<float> before = samples;
    noise_suppress_in_place(samples, odd);
    EXPECT_EQ(samples, before);
}

TEST(NoiseSuppressTest, SteadyNoiseIsAttenuatedAndATonePasses) {
    // 4 s of steady noise, then a loud tone over the same noise.
    const std::size_t n = 16000 * 6;
    std::vector<float> input = noise(n, 0.02f, 6);
    for (std::size_t i = 64000; i < n; ++i)
        input[i] += 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f);
    const auto output = noise_suppress_track(input, {});
    const std::span<const float> in(input), out(output);
    EXPECT_LT(rms_of(out.subspan(32000, 32000)), 0.5 * rms_of(in.subspan(32000, 32000)));
    EXPECT_GT(rms_of(out.subspan(72000, 16000)), 0.8 * rms_of(in.subspan(72000, 16000)));
}

}  // namespace
}  // namespace norv
