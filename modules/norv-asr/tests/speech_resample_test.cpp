/*
 * Checks the conversion of audio to another sample rate, using signals whose correct result can be
 * worked out: tones, a single impulse and a constant. resample_sinc converts a whole signal in one
 * call. SincResampler does the same piece by piece: push takes the pieces in order, finish comes
 * once after the last, and both append to the same output, which must equal the one-call result.
 */
#include "norv-asr/speech_resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace norv {
namespace {

std::vector<float> sine(double frequency, std::uint32_t rate, std::size_t count, double level = 0.5) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Time is i / rate, so two calls with different rates sample the same wave and can be
        // compared directly.
        out[i] = static_cast<float>(level * std::sin(2.0 * std::numbers::pi * frequency *
                                                     static_cast<double>(i) / static_cast<double>(rate)));
    }
    return out;
}

double rms(std::span<const float> samples) {
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(ResampleSinc, EmptyInputEqualRatesAndZeroRatesNeedNoFilter) {
    EXPECT_TRUE(resample_sinc({}, 48000, 16000).empty());
    const std::vector<float> input{0.25f, -1.5f, 3.0f};
    // The values come back exactly, including -1.5 and 3.0, so nothing is clamped to [-1, 1]. A
    // zero rate on either side also returns the input.
    EXPECT_EQ(resample_sinc(input, 16000, 16000), input);
    EXPECT_EQ(resample_sinc(input, 0, 16000), input);
    EXPECT_EQ(resample_sinc(input, 44100, 0), input);
}

TEST(ResampleSinc, OutputLengthIsTheFlooredExactRatio) {
    struct Case {
        std::size_t input;
        std::uint32_t from;
        std::uint32_t to;
        std::size_t expected;
    };
    // 1000 samples from 44100 to 16000 make 362.8, which becomes 362; 2 samples from 48000 make
    // 0.67, so nothing comes out.
    for (const Case& c :
         {Case{44100, 44100, 16000, 16000}, Case{1000, 44100, 16000, 362}, Case{7, 8000, 16000, 14},
          Case{2, 48000, 16000, 0}, Case{1000, 44101, 16000, 362}}) {
        EXPECT_EQ(resample_sinc(std::vector<float>(c.input, 0.1f), c.from, c.to).size(), c.expected)
            << c.input << " at " << c.from << " to " << c.to;
    }
}

// A tone inside the band keeps its frequency and level; one above the new
// Nyquist frequency is filtered out instead of folding back into the band.
TEST(ResampleSinc, KeepsTonesInTheBandAndRemovesThoseAboveIt) {
    // 44100 to 16000 reduces to 441 / 160, but 44101 shares no factor with 16000, so its output
    // positions repeat only after 16000 samples.
    for (const std::uint32_t rate : {8000U, 11025U, 22050U, 32000U, 44100U, 48000U, 96000U, 44101U}) {
        const auto out = resample_sinc(sine(1000.0, rate, rate), rate, 16000);
        const auto expected = sine(1000.0, 16000, out.size());
        double worst = 0;
        // The first and last 200 outputs are skipped because the filter mixes silence into them.
        for (std::size_t i = 200; i + 200 < out.size(); ++i) {
            worst = std::max(worst, std::fabs(static_cast<double>(out[i]) - expected[i]));
        }
        EXPECT_LT(worst, 2e-3) << rate;
    }
    // 12 kHz needs a source rate above 24 kHz, so the lower rates are left out. Unfiltered, the
    // tone would fold to 4 kHz with an rms of about 0.35.
    for (const std::uint32_t rate : {32000U, 44100U, 48000U, 96000U}) {
        const auto out = resample_sinc(sine(12000.0, rate, rate), rate, 16000);
        EXPECT_LT(rms(std::span<const float>(out).subspan(200, out.size() - 400)), 2e-3) << rate;
    }
}

TEST(ResampleSinc, OneThirdDownsamplingCentresEveryThirdInput) {
    std::vector<float> input(3000, 0.0f);
    input[1500] = 1.0f;
    const auto out = resample_sinc(input, 48000, 16000);
    ASSERT_EQ(out.size(), 1000U);
    const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
    // Input 1500 falls exactly on output 1500 / 3 = 500, so the filter adds no delay, and its
    // symmetry shows in equal values on both sides.
    EXPECT_EQ(peak, 500);
    for (int d = 1; d < 40; ++d) EXPECT_FLOAT_EQ(out[500 - d], out[500 + d]) << d;
}

TEST(ResampleSinc, TheSignalEndsCountAsSilence) {
    const auto out = resample_sinc(std::vector<float>(48000, 1.0f), 48000, 16000);
    EXPECT_NEAR(out[out.size() / 2], 1.0f, 1e-5);
    // The first output's kernel sees only its own half of the signal (and its centre).
    EXPECT_GT(out.front(), 0.5f);
    // With weights that sum to 1 and a centre weight c, half the kernel and the centre make (1 +
    // c) / 2, so these bounds put c between 0 and 0.5.
    EXPECT_LT(out.front(), 0.75f);
    // The last output sits at input 15999 * 3 = 47997, with only two samples after it.
    EXPECT_GT(std::fabs(out.back() - 1.0f), 0.01f);
}

// Fed in pieces of any size, the resampler gives the one-shot result exactly,
// on the table path and the direct one.
TEST(SincResampler, PiecesGiveTheWholeSignalsResult) {
    for (const std::uint32_t rate : {8000U, 44100U, 48000U, 44101U}) {
        // The odd 17 samples leave a shorter last piece: 4017 samples in pieces of 97 end with 40.
        const auto input = sine(440.0, rate, rate / 2 + 17, 0.8);
        const auto whole = resample_sinc(input, rate, 16000);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{97}, std::size_t{4096}}) {
            SincResampler resampler(rate, 16000);
            std::vector<float> out;
            for (std::size_t at = 0; at < input.size(); at += piece) {
                resampler.push(std::span<const float>(input).subspan(at, std::min(piece, input.size() - at)),
                               out);
            }
            // Outputs near the end still wait for later samples; finish lets silence stand in for
            // them.
            resampler.finish(out);
            ASSERT_EQ(out.size(), whole.size()) << rate << " " << piece;
            for (std::size_t i = 0; i < out.size(); ++i) {
                // Exact equality means that piece borders may not change even the rounding of a
                // sum.
                ASSERT_EQ(out[i], whole[i]) << rate << " " << piece << " at " << i;
            }
        }
    }
}

}  // namespace
}  // namespace norv
