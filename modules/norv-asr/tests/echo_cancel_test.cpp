#include "norv-asr/echo_cancel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace norv {
namespace {

constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();

// Speech-like reference: noise in bursts of 100 to 400 ms with pauses of
// random length, so block means carry one clear correlation peak.
std::vector<float> bursts(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> value(0.0f, 0.2f);
    std::uniform_int_distribution<std::size_t> duration(1600, 6400);
    std::vector<float> samples(n, 0.0f);
    bool on = true;
    for (std::size_t i = 0; i < n;) {
        const std::size_t end = std::min(n, i + duration(random));
        for (; i < end; ++i) samples[i] = on ? value(random) : 0.0f;
        on = !on;
    }
    return samples;
}

std::vector<float> steady_noise(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> value(0.0f, 0.2f);
    std::vector<float> samples(n);
    for (float& v : samples) v = value(random);
    return samples;
}

// mic[i] = gain * reference[i - delay] (0 outside), plus a little noise.
std::vector<float> echo_of(const std::vector<float>& reference, std::int64_t delay, float gain,
                           float noise = 0.0f) {
    std::mt19937 random(99);
    std::normal_distribution<float> value(0.0f, 1.0f);
    std::vector<float> mic(reference.size());
    for (std::size_t i = 0; i < mic.size(); ++i) {
        const std::int64_t j = static_cast<std::int64_t>(i) - delay;
        const float echo = (j >= 0 && j < static_cast<std::int64_t>(reference.size()))
                               ? gain * reference[static_cast<std::size_t>(j)]
                               : 0.0f;
        mic[i] = echo + noise * value(random);
    }
    return mic;
}

double energy(std::span<const float> samples) {
    double sum = 0;
    for (const float v : samples) sum += static_cast<double>(v) * v;
    return sum;
}

TEST(EchoCancelTest, DelayEstimate) {
    const std::vector<float> reference = bursts(16000 * 4, 1);
    const std::vector<float> flat(16000 * 4, 0.5f);
    // Shorter than the search is wide, and not a whole number of groups of
    // eight means: the search's edges and ends.
    const std::vector<float> short_reference = bursts(8000 + 77, 3);
    struct Case {
        const char* name;
        std::vector<float> mic, reference;
        std::int64_t max_lag_ms, default_delay;
        double rate;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {"echo 800 samples later", echo_of(reference, 800, 0.5f), reference, 750, 0, 16000.0, 800},
        {"echo ahead of the reference", echo_of(reference, -400, 0.5f), reference, 750, 0, 16000.0, -400},
        {"search centred on the default", echo_of(reference, 16000, 0.5f), reference, 750, 15000, 16000.0,
         16000},
        {"echo at the end of the search", echo_of(reference, 12000, 0.5f), reference, 750, 0, 16000.0, 12000},
        {"echo at its start", echo_of(reference, -12000, 0.5f), reference, 750, 0, 16000.0, -12000},
        {"short track, echo later", echo_of(short_reference, 1208, 0.5f), short_reference, 750, 0, 16000.0,
         1208},
        {"short track, echo ahead", echo_of(short_reference, -2008, 0.5f), short_reference, 750, 0, 16000.0,
         -2008},
        {"no clear peak", flat, flat, 750, 160, 16000.0, 160},
        {"empty microphone", {}, reference, 750, 24, 16000.0, 24},
        {"no lag", echo_of(reference, 800, 0.5f), reference, 0, 24, 16000.0, 24},
        {"negative lag", echo_of(reference, 800, 0.5f), reference, -750, 24, 16000.0, 24},
        {"one block of means", std::vector<float>(8, 0.5f), std::vector<float>(8, 0.5f), 750, 24, 16000.0,
         24},
        {"no rate", echo_of(reference, 800, 0.5f), reference, 750, 24, 0.0, 24},
        {"rate not a number", echo_of(reference, 800, 0.5f), reference, 750, 24, std::nan(""), 24},
        {"extreme default", echo_of(reference, 800, 0.5f), reference, max64, min64, 16000.0, min64},
        {"extreme default forwards", echo_of(reference, 800, 0.5f), reference, max64, max64, 16000.0, max64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(echo_delay_estimate(c.mic, c.reference, c.max_lag_ms, c.default_delay, c.rate), c.expected);
    }
}

TEST(EchoCancelTest, DeclinedTracksSayWhy) {
    const std::vector<float> reference = bursts(16000, 2);
    const std::vector<float> mic = echo_of(reference, 100, 0.5f);
    // A short, quiet reference: loud enough in its own window, silent over
    // the whole microphone track.
    const std::vector<float> short_reference(100, 0.002f);
    const std::vector<float> long_mic(200000, 0.01f);
    struct Case {
        const char* name;
        std::vector<float> mic, reference;
        std::int64_t offset_ms, max_lag_ms;
        EchoDecline expected;
    };
    const std::vector<Case> cases = {
        {"empty microphone", {}, reference, 0, 750, EchoDecline::EmptyTrack},
        {"empty reference", mic, {}, 0, 750, EchoDecline::EmptyTrack},
        {"no window", mic, reference, 0, -60000, EchoDecline::EmptyWindow},
        {"window below zero", mic, reference, 0, min64, EchoDecline::EmptyWindow},
        {"reference RMS of 1e-4", mic, std::vector<float>(16000, 1e-4f), 0, 750,
         EchoDecline::SilentReference},
        {"reference silent", mic, std::vector<float>(16000, 0.0f), 0, 750, EchoDecline::SilentReference},
        {"reference silent where the microphone is", long_mic, short_reference, 0, 750,
         EchoDecline::SilentAlignedReference},
        {"offset moves the reference away", mic, reference, max64, 750, EchoDecline::SilentAlignedReference},
        {"extreme offset and lag", mic, reference, min64, max64, EchoDecline::SilentAlignedReference},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = echo_cancel_tracks(c.mic, c.reference, c.offset_ms, 0.4f, c.max_lag_ms);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
        // In place, these declines come before a sample is written.
        std::vector<float> track = c.mic;
        const auto declined = echo_cancel_in_place(track, c.reference, 1.0f, c.offset_ms, 0.4f, c.max_lag_ms);
        ASSERT_FALSE(declined);
        EXPECT_EQ(declined.error(), c.expected);
        EXPECT_EQ(track, c.mic);
    }
}

TEST(EchoCancelTest, InPlaceTrackMatchesTheSeparateResult) {
    // Longer than a run of the canceller, the echo later or ahead.
    const std::vector<float> reference = bursts(16000 * 12 + 5, 11);
    for (const std::int64_t delay : {std::int64_t{640}, std::int64_t{-320}}) {
        SCOPED_TRACE(delay);
        const std::vector<float> mic = echo_of(reference, delay, 0.6f, 1e-3f);
        const auto separate = echo_cancel_tracks(mic, reference, 0, 0.4f, 750);
        ASSERT_TRUE(separate);
        std::vector<float> track = mic;
        ASSERT_TRUE(echo_cancel_in_place(track, reference, 1.0f, 0, 0.4f, 750));
        EXPECT_EQ(track, *separate);

        // A levelled reference with its gain is heard as recorded.
        constexpr float gain = 3.0f;
        std::vector<float> levelled = reference;
        for (float& v : levelled) v *= gain;
        std::vector<float> beside_levelled = mic;
        ASSERT_TRUE(echo_cancel_in_place(beside_levelled, levelled, gain, 0, 0.4f, 750));
        ASSERT_EQ(beside_levelled.size(), separate->size());
        float largest = 0.0f;
        for (std::size_t i = 0; i < beside_levelled.size(); ++i)
            largest = std::max(largest, std::fabs(beside_levelled[i] - (*separate)[i]));
        EXPECT_LT(largest, 1e-4f);
        EXPECT_LT(energy(beside_levelled), 0.25 * energy(mic));
    }
}

TEST(EchoCancelTest, RemovesADelayedEcho) {
    struct Case {
        const char* name;
        std::size_t length;
        std::int64_t delay;
    };
    // A length that is no multiple of the block; an echo ahead of the
    // reference, which aligns reference samples from later on.
    for (const Case& c : {Case{"delayed", 16000 * 6 + 37, 1200}, Case{"ahead", 16000 * 6, -800}}) {
        SCOPED_TRACE(c.name);
        // Steady far-end noise: near-silent microphone blocks while the
        // reference plays would trip the divergence reset at every onset.
        const std::vector<float> reference = steady_noise(c.length, 3);
        const std::vector<float> mic = echo_of(reference, c.delay, 0.6f, 1e-4f);
        const auto result = echo_cancel_tracks(mic, reference, 0, 0.4f, 750);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->size(), mic.size());
        for (const float v : *result) ASSERT_LE(std::fabs(v), 1.0f);
        // The last two seconds, after the filter has converged: at least
        // 20 dB of the echo gone.
        const std::size_t tail = mic.size() - 32000;
        EXPECT_LT(energy(std::span<const float>(*result).subspan(tail)),
                  0.01 * energy(std::span<const float>(mic).subspan(tail)));
    }
}

TEST(EchoCancelTest, DivergingBlockResetsTheFilterAndPassesThrough) {
    auto state = fdaec_new({});
    ASSERT_TRUE(state);
    // A first block to fill the reference history, then a filter far too
    // strong: its echo estimate dwarfs the microphone.
    const std::vector<float> reference = bursts(256, 4);
    std::vector<float> mic(256, 0.0f);
    for (std::size_t i = 128; i < 256; ++i) mic[i] = (i % 2) ? 1.5f : -1.5f;  // past full scale
    const auto first = fdaec_process(*state, std::span<const float>(mic).first(128),
                                     std::span<const float>(reference).first(128));
    EXPECT_EQ(state->divergence_resets, 0u);
    for (auto& w : state->filter_re) std::fill(w.begin(), w.end(), 100.0f);
    const auto power = state->power;
    const auto second = fdaec_process(*state, std::span<const float>(mic).subspan(128),
                                      std::span<const float>(reference).subspan(128));
    EXPECT_EQ(state->divergence_resets, 1u);
    // The block unchanged and unclamped, the filter zero, the power estimate
    // as it was.
    EXPECT_EQ(second, std::vector<float>(mic.begin() + 128, mic.end()));
    for (std::size_t j = 0; j < state->partitions; ++j) {
        EXPECT_EQ(state->filter_re[j], std::vector<float>(129, 0.0f));
        EXPECT_EQ(state->filter_im[j], std::vector<float>(129, 0.0f));
    }
    EXPECT_EQ(state->power, power);
    EXPECT_DOUBLE_EQ(state->output_energy - energy(first), energy(second));
}

TEST(EchoCancelTest, ProcessKeepsLengthsAndCarriesState) {
    FdaecConfig config;
    config.block_len = 0;  // taken as 1
    config.partitions = 0;
    auto tiny = fdaec_new(config);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->size, 2u);
    EXPECT_EQ(tiny->partitions, 1u);
    EXPECT_TRUE(fdaec_process(*tiny, {}, {}).empty());

    // Blocks continue across calls: the same output in one call or in two
    // split at a block boundary, the last block partial, the reference
    // shorter than the microphone.
    const std::vector<float> reference = bursts(5000, 5);
    const std::vector<float> mic = echo_of(reference, 40, 0.5f, 1e-3f);
    const std::span<const float> short_reference = std::span<const float>(reference).first(4000);
    auto whole = fdaec_new({});
    auto parts = fdaec_new({});
    const auto one = fdaec_process(*whole, mic, short_reference);
    auto split = fdaec_process(*parts, std::span<const float>(mic).first(1280), short_reference.first(1280));
    const auto rest =
        fdaec_process(*parts, std::span<const float>(mic).subspan(1280), short_reference.subspan(1280));
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_EQ(one.size(), mic.size());
    EXPECT_EQ(split, one);
    EXPECT_EQ(parts->output_energy, whole->output_energy);
}

TEST(EchoCancelTest, TracksLongerThanARunMatchOneCall) {
    // The echo without delay, so the aligned reference is the reference; the
    // track is cancelled in runs of 163840 samples, the one call has none.
    constexpr std::size_t run = 163840;
    for (const std::size_t length : {run - 50, run + 1, 2 * run + 200}) {
        SCOPED_TRACE(length);
        const std::vector<float> reference = bursts(length, 6);
        const std::vector<float> mic = echo_of(reference, 0, 0.5f, 1e-3f);
        const auto tracks = echo_cancel_tracks(mic, reference, 0, 0.4f, 750);
        ASSERT_TRUE(tracks);
        FdaecConfig config;
        config.step_size = 0.4f;
        auto state = fdaec_new(config);
        ASSERT_TRUE(state);
        EXPECT_EQ(*tracks, fdaec_process(*state, mic, reference));
    }
}

TEST(EchoCancelTest, InPlaceMatchesASeparateOutput) {
    // With and without the post-filter, a block that diverges (passed through
    // unchanged) among blocks that adapt, the last block partial.
    const std::vector<float> reference = bursts(3000, 7);
    std::vector<float> mic = echo_of(reference, 30, 0.5f, 1e-3f);
    for (std::size_t i = 1024; i < 1152; ++i) mic[i] = (i % 2) ? 0.9f : -0.9f;
    for (const bool post_filter : {true, false}) {
        SCOPED_TRACE(post_filter);
        FdaecConfig config;
        config.post_filter = post_filter;
        auto separate = fdaec_new(config);
        auto in_place = fdaec_new(config);
        ASSERT_TRUE(separate && in_place);
        const std::span<const float> first = std::span<const float>(mic).first(1024);
        const std::span<const float> rest = std::span<const float>(mic).subspan(1024);
        std::vector<float> expected = fdaec_process(*separate, first, reference);
        std::vector<float> buffer = mic;
        const std::span<float> written(buffer);
        fdaec_process_into(*in_place, written.first(1024), reference, written.first(1024));
        // A filter far too strong makes the next block diverge.
        for (Fdaec* state : {&*separate, &*in_place})
            for (auto& w : state->filter_re) std::fill(w.begin(), w.end(), 50.0f);
        const auto later = fdaec_process(*separate, rest, std::span<const float>(reference).subspan(1024));
        expected.insert(expected.end(), later.begin(), later.end());
        fdaec_process_into(*in_place, written.subspan(1024), std::span<const float>(reference).subspan(1024),
                           written.subspan(1024));
        EXPECT_GE(separate->divergence_resets, 1u);
        EXPECT_EQ(in_place->divergence_resets, separate->divergence_resets);
        EXPECT_EQ(buffer, expected);
    }
}

}  // namespace
}  // namespace norv
