/*
 * Feeds generated signals through the sample-rate converter and checks its filter, its output
 * counts, its samples and the input it keeps. A converter carries its position and pending input
 * from call to call, so the tests that stream use a fresh one per rate, pass blocks in order and
 * ask for the final emit once, last. Expected values come from arithmetic on the rates, from the
 * filter table, from a second converter run or from an ideal signal. Where two ways of working
 * must agree, samples are compared bit for bit; comparisons with ideal signals use a tolerance.
 */
#include "brund-audio-resample/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace brund::audio {
namespace {

// The reference run: all input in one block, then the tail. The order matters, because the final
// emit appends to what process returned. With process alone, 960 samples at 48 kHz would give 303
// outputs instead of 320. The converter must be new, or its outputs would continue an earlier
// stream.
std::vector<float> convert_whole(Resampler& converter, std::span<const float> input) {
    std::vector<float> out = converter.process(input);
    converter.emit(EmitMode::Final, out);
    return out;
}

// The phase is computed afresh from the index in double precision and rounded to float only at the
// end, so no error builds up over long signals and the result can serve as the ideal output at
// another rate.
std::vector<float> tone(double frequency, double amplitude, std::uint32_t rate, std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    return samples;
}

// Deterministic noise in [-1, 1).
std::vector<float> noise(std::size_t count) {
    std::vector<float> samples(count);
    std::uint32_t state = 12345;
    for (auto& s : samples) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform.
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^23 gives [0, 2),
        // and subtracting 1 moves that to [-1, 1): state 0 would give -1.0.
        s = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    return samples;
}

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 are equal as floats but
// differ here, and a NaN matches itself.
std::vector<std::uint32_t> bits(const std::vector<float>& samples) {
    std::vector<std::uint32_t> out;
    out.reserve(samples.size());
    for (float s : samples) out.push_back(std::bit_cast<std::uint32_t>(s));
    return out;
}

// Steps are the rates divided by their greatest common divisor: 44100 and 16000 share 100, giving
// 441 and 160. The cutoff is 0.47 of the lower rate, in cycles per input sample, so it shrinks
// when downsampling and stays 0.47 when upsampling. The half width is 8 / cutoff, and half_taps
// rounds it up.
TEST(Resampler, FilterFollowsTheRates) {
    struct Case {
        std::uint32_t in_rate, out_rate;
        std::uint32_t taken_in, taken_out;
        std::uint64_t in_step, out_step;
        double cutoff, half_width;
        std::int64_t half_taps;
        // ceil(half_width * 512) + 2. For 48000 to 16000, 51.0638 * 512 is about 26144.7, so 26145
        // + 2 = 26147.
        std::size_t table_size;
    };
    const std::vector<Case> cases = {
        {48000, 16000, 48000, 16000, 3, 1, 0.156666666667, 51.0638297872, 52, 26147},
        {44100, 16000, 44100, 16000, 441, 160, 0.170521541950, 46.9148936170, 47, 24023},
        {32000, 16000, 32000, 16000, 2, 1, 0.235, 34.0425531915, 35, 17432},
        {24000, 16000, 24000, 16000, 3, 2, 0.313333333333, 25.5319148936, 26, 13075},
        {16000, 16000, 16000, 16000, 1, 1, 0.47, 17.0212765957, 18, 8717},
        {8000, 16000, 8000, 16000, 1, 2, 0.47, 17.0212765957, 18, 8717},
        {96000, 16000, 96000, 16000, 6, 1, 0.078333333333, 102.127659574, 103, 52292},
        // A rate of 0 is 1 Hz.
        {0, 0, 1, 1, 1, 1, 0.47, 17.0212765957, 18, 8717},
        {0, 16000, 1, 16000, 1, 16000, 0.47, 17.0212765957, 18, 8717},
        {3, 0, 3, 1, 3, 1, 0.156666666667, 51.0638297872, 52, 26147},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_rate << " -> " << c.out_rate);
        const Resampler converter(c.in_rate, c.out_rate);
        EXPECT_EQ(converter.in_rate(), c.taken_in);
        EXPECT_EQ(converter.out_rate(), c.taken_out);
        EXPECT_EQ(converter.in_step(), c.in_step);
        EXPECT_EQ(converter.out_step(), c.out_step);
        // The expected values are rounded to 12 decimals here and to 10 for the half width, so the
        // tolerances sit just above that rounding.
        EXPECT_NEAR(converter.cutoff(), c.cutoff, 1e-11);
        EXPECT_NEAR(converter.half_width(), c.half_width, 1e-9);
        EXPECT_EQ(converter.half_taps(), c.half_taps);
        EXPECT_EQ(converter.table().size(), c.table_size);
    }
}

// Equal rates bypass the filter: nothing is delayed, kept as history or left for the final emit.
// The samples include 3.5, which must not be clipped, and -0.0, whose sign must survive. The
// counters still advance, by 3 + 0 + 5 = 8.
TEST(Resampler, EqualRatesPassBlocksThroughUnchanged) {
    Resampler converter(16000, 16000);
    const std::vector<std::vector<float>> blocks = {
        {0.25f, -1.0f, 3.5f}, {}, {1e-30f, -0.0f, 0.5f, -0.5f, 1.0f}};
    for (const auto& block : blocks) EXPECT_EQ(bits(converter.process(block)), bits(block));
    std::vector<float> tail;
    converter.emit(EmitMode::Final, tail);
    EXPECT_TRUE(tail.empty());
    EXPECT_EQ(converter.input_count(), 8u);
    EXPECT_EQ(converter.output_count(), 8u);
    EXPECT_EQ(converter.history_size(), 0u);
}

TEST(Resampler, OutputsWaitForTheirFilterSpanUntilTheFinalEmit) {
    struct Case {
        std::uint32_t in_rate, out_rate;
        std::vector<std::size_t> blocks;
        // ceil((n - half_taps) * out_step / in_step), or 0 while n is at most half_taps. For 44100
        // with 7360 inputs: 7313 * 160 / 441 is about 2653.2, so 2654.
        std::size_t streamed;  // returned by the blocks
        // ceil(n * out_step / in_step), as the final emit takes missing input as zeros. For 7
        // samples at 24000: 7 * 2 / 3 is about 4.67, so 5.
        std::size_t total;     // after the final emit
    };
    const std::vector<Case> cases = {
        // 20 ms: output g needs input up to 3g + 52.
        {48000, 16000, {960}, 303, 320},
        // Shorter than half_taps + 1 at the start: nothing yet, nothing lost.
        {48000, 16000, {52}, 0, 18},
        {48000, 16000, {53}, 1, 18},
        {48000, 16000, {1}, 0, 1},
        {48000, 16000, {}, 0, 0},
        {44100, 16000, {441}, 143, 160},
        {44100, 16000, {7360}, 2654, 2671},
        {44100, 16000, {0, 441, 0, 0, 6919}, 2654, 2671},
        {44100, 16000, {47}, 0, 18},
        {24000, 16000, {7}, 0, 5},
        {8000, 16000, {100}, 164, 200},
        {0, 3, {10}, 0, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.in_rate << " -> " << c.out_rate << ", " << c.blocks.size() << " blocks");
        Resampler converter(c.in_rate, c.out_rate);
        std::vector<float> out;
        for (std::size_t size : c.blocks) {
            const std::vector<float> block(size, 0.5f);
            const std::vector<float> produced = converter.process(block);
            out.insert(out.end(), produced.begin(), produced.end());
        }
        EXPECT_EQ(out.size(), c.streamed);
        EXPECT_EQ(converter.output_count(), c.streamed);
        converter.emit(EmitMode::Final, out);
        EXPECT_EQ(out.size(), c.total);
        EXPECT_EQ(converter.output_count(), c.total);
    }
}

// Output g stands at g * in_step / out_step; it is returned once every tap up
// to that position + half_taps has arrived, so after n inputs exactly
// ceil((n - half_taps) * out_step / in_step) outputs are out.
TEST(Resampler, EachInputReleasesTheOutputsItCompletes) {
    for (const std::uint32_t rate : {48000u, 44100u, 24000u, 8000u}) {
        SCOPED_TRACE(rate);
        Resampler converter(rate, 16000);
        const auto taps = static_cast<std::uint64_t>(converter.half_taps());
        const std::uint64_t in_step = converter.in_step();
        const std::uint64_t out_step = converter.out_step();
        std::uint64_t returned = 0;
        const float sample = 0.25f;
        for (std::uint64_t n = 1; n <= 6000; ++n) {
            returned += converter.process(std::span(&sample, 1)).size();
            // Ceiling division in integers, guarded because n - taps would wrap below zero. At 48
            // kHz with 52 taps, n = 53 gives (1 + 2) / 3 = 1, n = 55 still gives 1, and n = 56
            // gives 2.
            const std::uint64_t expected = n > taps ? ((n - taps) * out_step + in_step - 1) / in_step : 0;
            ASSERT_EQ(returned, expected) << "after " << n << " inputs";
        }
    }
}

TEST(Resampler, ImpulseComesOutAsTheFilterAtExactPositions) {
    // 48 kHz to 16 kHz: output g lies on input 3g, so an impulse at input k
    // gives the table entry at distance |3g - k| exactly, the zeros before
    // input 0 and after the last input included.
    for (const std::size_t k : {0u, 1u, 2u, 60u, 298u, 299u}) {
        SCOPED_TRACE(k);
        Resampler converter(48000, 16000);
        std::vector<float> input(300, 0.0f);
        input[k] = 1.0f;
        const std::vector<float> out = convert_whole(converter, input);
        ASSERT_EQ(out.size(), 100u);
        const auto table = converter.table();
        for (std::size_t g = 0; g < out.size(); ++g) {
            // Subtract as signed values, since 3g is often smaller than k and an unsigned
            // difference would wrap.
            const auto distance =
                static_cast<std::size_t>(std::abs(static_cast<long>(3 * g) - static_cast<long>(k)));
            // The table has 512 entries per input sample, so whole distances land on an entry and
            // need no interpolation. With k = 60, output 37 is at distance 51 and reads entry
            // 26112; output 38 is at distance 54, past the half width of about 51.06, and must be
            // 0. The test also keeps the index inside the table.
            const float expected = distance < converter.half_width() ? table[distance * 512] : 0.0f;
            EXPECT_EQ(out[g], expected) << "output " << g;
        }
    }
}

TEST(Resampler, BlockSizesDoNotChangeTheOutput) {
    // Small blocks trim the history many times, one whole block never before
    // its outputs are made: the output depends on neither.
    const std::vector<std::size_t> pattern = {1, 7, 0, 441, 960, 4097, 13, 48000, 2};
    for (const std::uint32_t rate : {48000u, 44100u, 96000u, 24000u, 8000u}) {
        SCOPED_TRACE(rate);
        const std::vector<float> input = noise(3 * static_cast<std::size_t>(rate));
        Resampler whole(rate, 16000);
        const std::vector<float> expected = convert_whole(whole, input);

        Resampler chunked(rate, 16000);
        std::vector<float> out;
        std::size_t at = 0;
        for (std::size_t i = 0; at < input.size(); ++i) {
            const std::size_t size = std::min(pattern[i % pattern.size()], input.size() - at);
            const std::vector<float> produced = chunked.process(std::span(input).subspan(at, size));
            out.insert(out.end(), produced.begin(), produced.end());
            at += size;
        }
        // Checked before the final emit, to prove that streaming did drop old input; otherwise the
        // comparison below would not exercise trimming.
        EXPECT_GT(chunked.history_start(), 0u);
        chunked.emit(EmitMode::Final, out);
        EXPECT_EQ(bits(out), bits(expected));
    }
}

// The per-phase weights must reproduce the per-tap interpolation exactly,
// at the start (taps before input 0), in the stream, and in the final tail;
// filters whose phases would take too much memory keep interpolating.
TEST(Resampler, PerPhaseWeightsGiveThePerTapOutputBitForBit) {
    struct Case {
        std::uint32_t in_rate, out_rate;
        // One weight per tap and phase: out_step * 2 * half_taps. For 44100 to 16000 that is 160
        // phases of 2 * 47 = 94 taps.
        std::size_t phase_weights;  // 0: every tap interpolated
    };
    const std::vector<Case> cases = {
        {48000, 16000, 1 * 104}, {44100, 16000, 160 * 94}, {96000, 16000, 1 * 206}, {22050, 16000, 320 * 48},
        {8000, 16000, 2 * 36},   {44100, 48000, 160 * 36}, {44101, 16000, 0},  // 16000 phases of 94 taps
    };
    const std::vector<std::size_t> pattern = {1, 960, 0, 53, 4097, 441, 7};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_rate << " -> " << c.out_rate);
        std::vector<float> input = noise(c.in_rate);
        // Loud, tiny and subnormal samples too.
        for (std::size_t i = 0; i < input.size(); i += 97) input[i] *= 1e30f;
        // Noise scaled by 1e-40 lies below the smallest normal float, about 1.2e-38. Mixed with
        // samples near 1e30, it makes changes in rounding or in the order of summing more likely
        // to show in the bits.
        for (std::size_t i = 13; i < input.size(); i += 89) input[i] *= 1e-40f;

        Resampler per_tap(c.in_rate, c.out_rate, Weights::PerTap);
        EXPECT_EQ(per_tap.phase_weights_size(), 0u);
        const std::vector<float> expected = convert_whole(per_tap, input);

        Resampler per_phase(c.in_rate, c.out_rate);
        EXPECT_EQ(per_phase.phase_weights_size(), c.phase_weights);
        EXPECT_LE(per_phase.phase_weights_size(), max_phase_weights);
        std::vector<float> out;
        std::size_t at = 0;
        for (std::size_t i = 0; at < input.size(); ++i) {
            const std::size_t size = std::min(pattern[i % pattern.size()], input.size() - at);
            const std::vector<float> produced = per_phase.process(std::span(input).subspan(at, size));
            out.insert(out.end(), produced.begin(), produced.end());
            at += size;
        }
        per_phase.emit(EmitMode::Final, out);
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_EQ(bits(out), bits(expected));
    }
}

TEST(Resampler, HistoryStaysBoundedAndIsTrimmedInLargeSteps) {
    struct Case {
        std::uint32_t rate;
        std::size_t block;
    };
    const std::vector<Case> cases = {{48000, 960}, {44100, 44100}, {44100, 1}, {8000, 160}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << ", blocks of " << c.block);
        Resampler converter(c.rate, 16000);
        const std::vector<float> input = noise(3 * static_cast<std::size_t>(c.rate));
        // For 48 kHz this is 2 * 52 + 4095 = 4199 samples. It does not depend on the block size:
        // even a block of 44100 must be mostly consumed before process returns.
        const auto bound = static_cast<std::size_t>(2 * converter.half_taps() + 4095);
        std::uint64_t trims = 0;
        for (std::size_t at = 0; at < input.size(); at += c.block) {
            const std::uint64_t start_before = converter.history_start();
            converter.process(std::span(input).subspan(at, std::min(c.block, input.size() - at)));
            const std::uint64_t moved = converter.history_start() - start_before;
            // History is the unbroken end of the input: the index of its first sample plus its
            // length is the count of samples received.
            ASSERT_EQ(converter.history_start() + converter.history_size(), converter.input_count());
            ASSERT_LE(converter.history_size(), bound);
            if (moved > 0) {
                ++trims;
                // A trim drops at least 4096 samples or empties the history, so single-sample
                // blocks do not shift the buffer on each call.
                ASSERT_TRUE(moved >= 4096 || converter.history_size() == 0) << moved;
            }
        }
        EXPECT_GT(trims, 0u);
    }
}

TEST(Resampler, SineKeepsItsFrequencyLevelAndPhase) {
    struct Case {
        std::uint32_t rate;
        double frequency;
    };
    const std::vector<Case> cases = {{48000, 1000.0}, {48000, 6000.0}, {44100, 1000.0},
                                     {44100, 440.0},  {96000, 3000.0}, {8000, 1000.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, tone of " << c.frequency << " Hz");
        Resampler converter(c.rate, 16000);
        const std::vector<float> out = convert_whole(converter, tone(c.frequency, 0.5, c.rate, 5 * c.rate));
        ASSERT_EQ(out.size(), 80000u);
        // Output g is the input at time g / 16000 s exactly, however long the stream.
        const std::vector<float> expected = tone(c.frequency, 0.5, 16000, out.size());
        double worst = 0.0;
        // Skip 200 outputs at each end, where the filter reaches into the zeros around the signal.
        // The widest reach here is 36 outputs, at 8 kHz: 18 taps times 2. Writing g + 200 < size
        // avoids the unsigned wrap of size - 200.
        for (std::size_t g = 200; g + 200 < out.size(); ++g) {
            worst = std::max(worst, std::fabs(static_cast<double>(out[g]) - expected[g]));
        }
        // -74 dB of the tone's level.
        EXPECT_LT(worst, 1e-4);
    }
}

// Output at 16 kHz holds frequencies up to 8 kHz; a higher tone that got through would fold back,
// 12000 Hz to 4000 Hz and 15000 Hz to 1000 Hz. Since the tone must vanish, the peak itself is
// measured, without its ends, where the abrupt start and stop contain other frequencies.
TEST(Resampler, ToneAboveTheOutputBandLeavesNoAlias) {
    struct Case {
        std::uint32_t rate;
        double frequency;
    };
    const std::vector<Case> cases = {{48000, 12000.0}, {48000, 9000.0}, {48000, 20000.0},
                                     {44100, 12000.0}, {44100, 9000.0}, {44100, 15000.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, tone of " << c.frequency << " Hz");
        Resampler converter(c.rate, 16000);
        const std::vector<float> out = convert_whole(converter, tone(c.frequency, 0.5, c.rate, 2 * c.rate));
        double peak = 0.0;
        for (std::size_t g = 200; g + 200 < out.size(); ++g) {
            peak = std::max(peak, std::fabs(static_cast<double>(out[g])));
        }
        // An alias would fall inside the band at up to the tone's level.
        EXPECT_LT(peak, 1e-4);
    }
}

// Each output of a constant 1 is the sum of the weights at its position between inputs, so this
// checks that sum for every phase the rates use: one at 48 kHz, 160 at 44.1 kHz. Near the ends
// part of the filter covers zeros and the sum falls short, hence the skipped outputs.
TEST(Resampler, ConstantInputComesOutAtUnitGain) {
    for (const std::uint32_t rate : {48000u, 44100u, 96000u, 24000u, 8000u}) {
        SCOPED_TRACE(rate);
        Resampler converter(rate, 16000);
        const std::vector<float> out = convert_whole(converter, std::vector<float>(2 * rate, 1.0f));
        double worst = 0.0;
        for (std::size_t g = 200; g + 200 < out.size(); ++g) {
            worst = std::max(worst, std::fabs(out[g] - 1.0));
        }
        EXPECT_LT(worst, 1e-4);
    }
}

}  // namespace
}  // namespace brund::audio
