// A complex discrete Fourier transform of one fixed power-of-two size in
// single precision, for the echo canceller and the noise suppressor.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace norv {

// An iterative radix-2 transform with its twiddle and bit-reversal tables
// for powers of two, a direct sum over a table of roots for other sizes.
// Results depend only on the input: no planning by measurement, no SIMD
// dispatch. Not for use by two threads at once (it owns a work buffer).
struct ComplexDft {
    std::size_t size = 0;
    // Powers of two: entries [h, 2h) serve the butterflies of half-width h.
    // Other sizes: entry k is the root exp(-2 pi i k / n).
    std::vector<float> twiddle_re;
    std::vector<float> twiddle_im;
    std::vector<std::size_t> bit_reverse;
    std::vector<float> work_re;
    std::vector<float> work_im;
};

// Nothing when n is 0.
std::optional<ComplexDft> complex_dft_new(std::size_t n);

// The n complex values (in_re[k], in_im[k]) transformed, without scaling, into
// out_re and out_im. Every span holds at least n values; inputs and outputs
// may be the same arrays.
void complex_dft_forward(ComplexDft& dft, std::span<const float> in_re, std::span<const float> in_im,
                         std::span<float> out_re, std::span<float> out_im);

// The inverse transform, every value multiplied by 1/n, so that it undoes
// complex_dft_forward.
void complex_dft_inverse(ComplexDft& dft, std::span<const float> in_re, std::span<const float> in_im,
                         std::span<float> out_re, std::span<float> out_im);

}  // namespace norv
