/*
 * Compares a single-precision complex Fourier transform with its defining sum worked out in double
 * precision, in both directions and for several sizes. Random but repeatable signals go through
 * both, and the difference is judged relative to the size of the expected result. Further tests
 * cover the round trip, output written over the input, and the refusal of size zero.
 */
#include "norv-asr/complex_dft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace norv {
namespace {

// Real and imaginary parts lie in two arrays of equal length, the layout the transform takes.
struct Signal {
    std::vector<float> re, im;
};

// The same size and seed give the same signal, so a failure can be repeated.
Signal random_signal(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Signal s{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        s.re[i] = value(random);
        s.im[i] = value(random);
    }
    return s;
}

// The defining sum in double precision; sign -1 forward, +1 inverse.
std::vector<std::complex<double>> direct_dft(const Signal& s, int sign) {
    const std::size_t n = s.re.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // The factor repeats after n steps, so j x k is reduced first to keep the angle within
            // one turn and its rounding error small. For n = 8, j = 3 and k = 5, the product 15
            // becomes 7.
            const double angle =
                sign * 2.0 * std::numbers::pi * static_cast<double>((j * k) % n) / static_cast<double>(n);
            sum += std::complex<double>(s.re[j], s.im[j]) * std::polar(1.0, angle);
        }
        out[k] = sum;
    }
    return out;
}

// Root-mean-square error relative to the root-mean-square of the expectation.
double relative_error(const std::vector<std::complex<double>>& expected, const Signal& got, double scale) {
    // std::norm is the squared magnitude. Both sums run over the same number of values, so the
    // division by n in each mean cancels out. The expectation must not be all zero, as it is the
    // divisor.
    double error = 0, norm = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const std::complex<double> e = expected[k] * scale;
        error += std::norm(e - std::complex<double>(got.re[k], got.im[k]));
        norm += std::norm(e);
    }
    return std::sqrt(error / norm);
}

TEST(ComplexDftTest, MatchesTheDirectSumInBothDirections) {
    struct Case {
        std::size_t n;
        double tolerance;
    };
    // Powers of two take the radix-2 path, the others the plain sum.
    for (const Case c : {Case{1, 1e-7}, Case{2, 1e-7}, Case{4, 1e-7}, Case{8, 1e-6}, Case{256, 2e-6},
                         Case{512, 2e-6}, Case{6, 1e-6}, Case{200, 1e-5}}) {
        SCOPED_TRACE(c.n);
        auto dft = complex_dft_new(c.n);
        ASSERT_TRUE(dft);
        const Signal input = random_signal(c.n, static_cast<unsigned>(c.n));
        Signal forward{std::vector<float>(c.n), std::vector<float>(c.n)};
        complex_dft_forward(*dft, input.re, input.im, forward.re, forward.im);
        EXPECT_LT(relative_error(direct_dft(input, -1), forward, 1.0), c.tolerance);
        Signal inverse{std::vector<float>(c.n), std::vector<float>(c.n)};
        complex_dft_inverse(*dft, input.re, input.im, inverse.re, inverse.im);
        // The inverse includes the factor 1/n, which the direct sum lacks; the forward transform
        // is compared unscaled.
        EXPECT_LT(relative_error(direct_dft(input, +1), inverse, 1.0 / static_cast<double>(c.n)),
                  c.tolerance);
    }
}

// Input and output may be the same arrays. The result has to equal that of separate arrays bit for
// bit, with the same plan used again, so neither the overlap nor an earlier call may influence the
// values.
TEST(ComplexDftTest, InverseUndoesForwardInPlaceAndRepeatsExactly) {
    auto dft = complex_dft_new(256);
    ASSERT_TRUE(dft);
    const Signal input = random_signal(256, 7);
    Signal data = input;
    complex_dft_forward(*dft, data.re, data.im, data.re, data.im);
    Signal again{std::vector<float>(256), std::vector<float>(256)};
    complex_dft_forward(*dft, input.re, input.im, again.re, again.im);
    EXPECT_EQ(data.re, again.re);
    EXPECT_EQ(data.im, again.im);
    complex_dft_inverse(*dft, data.re, data.im, data.re, data.im);
    // The factor 1/n in the inverse brings the signal back to its own scale; what remains is
    // single-precision rounding.
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_NEAR(data.re[i], input.re[i], 1e-6f);
        EXPECT_NEAR(data.im[i], input.im[i], 1e-6f);
    }
}

TEST(ComplexDftTest, SizeZeroIsRefused) {
    EXPECT_FALSE(complex_dft_new(0));
}

}  // namespace
}  // namespace norv
