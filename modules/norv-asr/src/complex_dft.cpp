/*
 * Computes forward and inverse complex Fourier transforms over separate real and imaginary arrays,
 * by radix-2 butterflies for powers of two and by the plain sum for other sizes. complex_dft_new
 * fills the tables once, and both public calls then go through transform, which chooses the method
 * by whether a bit-reversal table exists. Each call writes to the work buffers inside the
 * ComplexDft, so one object must not be used by two threads at the same time.
 */
#include "norv-asr/complex_dft.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <numbers>

namespace norv {

std::optional<ComplexDft> complex_dft_new(std::size_t n) {
    if (n == 0) return std::nullopt;
    ComplexDft dft;
    dft.size = n;
    // For a power of two, the stage of half-width h reads entries h to 2h - 1 and entry 0 stays
    // unused. For other sizes entry k is the k-th root of unity.
    dft.twiddle_re.assign(n, 0.0f);
    dft.twiddle_im.assign(n, 0.0f);
    dft.work_re.assign(n, 0.0f);
    dft.work_im.assign(n, 0.0f);
    if (!std::has_single_bit(n)) {
        for (std::size_t k = 0; k < n; ++k) {
            const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
            dft.twiddle_re[k] = static_cast<float>(std::cos(angle));
            dft.twiddle_im[k] = static_cast<float>(std::sin(angle));
        }
        return dft;
    }
    // Each twiddle from its own angle in double precision, so no error piles
    // up along a stage.
    for (std::size_t half = 1; half < n; half *= 2) {
        for (std::size_t k = 0; k < half; ++k) {
            const double angle = -std::numbers::pi * static_cast<double>(k) / static_cast<double>(half);
            dft.twiddle_re[half + k] = static_cast<float>(std::cos(angle));
            dft.twiddle_im[half + k] = static_cast<float>(std::sin(angle));
        }
    }
    const int bits = std::countr_zero(n);
    dft.bit_reverse.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = 0;
        // Mirrors the low bits of i: with n = 8, index 3 (011) goes to 6 (110). For n = 1 there
        // are no bits and the index stays 0.
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
        dft.bit_reverse[i] = r;
    }
    return dft;
}

namespace {

// The butterflies over data already in bit-reversed order.
void butterflies(const ComplexDft& dft, float* __restrict re, float* __restrict im) {
    const std::size_t n = dft.size;
    // Half-width 1: the twiddle is 1.
    for (std::size_t j = 0; j + 1 < n; j += 2) {
        const float ar = re[j], ai = im[j], br = re[j + 1], bi = im[j + 1];
        re[j] = ar + br;
        im[j] = ai + bi;
        re[j + 1] = ar - br;
        im[j + 1] = ai - bi;
    }
    const float* __restrict twr = dft.twiddle_re.data();
    const float* __restrict twi = dft.twiddle_im.data();
    // Each pass joins neighbouring blocks of `half` values into blocks twice as long; with n = 8
    // the passes are 2 and 4.
    for (std::size_t half = 2; half < n; half *= 2) {
        const float* __restrict wr = twr + half;
        const float* __restrict wi = twi + half;
        for (std::size_t j = 0; j < n; j += 2 * half) {
            float* __restrict ar = re + j;
            float* __restrict ai = im + j;
            float* __restrict br = re + j + half;
            float* __restrict bi = im + j + half;
            for (std::size_t k = 0; k < half; ++k) {
                const float tr = br[k] * wr[k] - bi[k] * wi[k];
                const float ti = br[k] * wi[k] + bi[k] * wr[k];
                // The lower half is written first, since both results need the old upper value.
                br[k] = ar[k] - tr;
                bi[k] = ai[k] - ti;
                ar[k] = ar[k] + tr;
                ai[k] = ai[k] + ti;
            }
        }
    }
}

// Sizes that are not powers of two only occur for unusual block lengths; the
// plain sum is enough there.
void direct(ComplexDft& dft, const float* in_re, const float* in_im, float* out_re, float* out_im) {
    const std::size_t n = dft.size;
    // Results collect in the work buffers and are copied at the end, so an output may share memory
    // with an input.
    float* wre = dft.work_re.data();
    float* wim = dft.work_im.data();
    for (std::size_t k = 0; k < n; ++k) {
        float sr = 0.0f, si = 0.0f;
        std::size_t root = 0;  // j * k mod n, stepped without a product that could wrap
        for (std::size_t j = 0; j < n; ++j) {
            const float cr = dft.twiddle_re[root], ci = dft.twiddle_im[root];
            sr += in_re[j] * cr - in_im[j] * ci;
            si += in_re[j] * ci + in_im[j] * cr;
            // Subtracts n - k instead of adding k when the sum would reach n. With n = 6 and k = 4
            // the steps are 0, 4, 2, 0.
            root = (root >= n - k) ? root - (n - k) : root + k;
        }
        wre[k] = sr;
        wim[k] = si;
    }
    for (std::size_t i = 0; i < n; ++i) {
        out_re[i] = wre[i];
        out_im[i] = wim[i];
    }
}

void transform(ComplexDft& dft, const float* in_re, const float* in_im, float* out_re, float* out_im) {
    const std::size_t n = dft.size;
    // An empty table marks a size that is not a power of two; size 1 has a table of one entry.
    if (dft.bit_reverse.size() != n) {
        direct(dft, in_re, in_im, out_re, out_im);
        return;
    }
    const std::size_t* rev = dft.bit_reverse.data();
    // Gathered through the work buffer, so inputs and outputs may alias.
    float* wre = dft.work_re.data();
    float* wim = dft.work_im.data();
    for (std::size_t i = 0; i < n; ++i) {
        wre[i] = in_re[rev[i]];
        wim[i] = in_im[rev[i]];
    }
    butterflies(dft, wre, wim);
    for (std::size_t i = 0; i < n; ++i) {
        out_re[i] = wre[i];
        out_im[i] = wim[i];
    }
}

}  // namespace

// The result is not scaled. Spans may be longer than the size, but only the first `size` values
// are read or written.
void complex_dft_forward(ComplexDft& dft, std::span<const float> in_re, std::span<const float> in_im,
                         std::span<float> out_re, std::span<float> out_im) {
    assert(in_re.size() >= dft.size && in_im.size() >= dft.size);
    assert(out_re.size() >= dft.size && out_im.size() >= dft.size);
    transform(dft, in_re.data(), in_im.data(), out_re.data(), out_im.data());
}

void complex_dft_inverse(ComplexDft& dft, std::span<const float> in_re, std::span<const float> in_im,
                         std::span<float> out_re, std::span<float> out_im) {
    assert(in_re.size() >= dft.size && in_im.size() >= dft.size);
    assert(out_re.size() >= dft.size && out_im.size() >= dft.size);
    // The inverse is the forward transform with the real and imaginary parts
    // swapped on the way in and on the way out.
    transform(dft, in_im.data(), in_re.data(), out_im.data(), out_re.data());
    // The factor 1/n makes an inverse after a forward transform give back the input, up to
    // rounding.
    const float scale = 1.0f / static_cast<float>(dft.size);
    for (std::size_t i = 0; i < dft.size; ++i) {
        out_re[i] *= scale;
        out_im[i] *= scale;
    }
}

}  // namespace norv
