// The converter's filter: a Kaiser-windowed sinc, tabulated once per converter.
#pragma once

#include <cstdint>
#include <vector>

namespace brund::audio {

// Entries per input sample of distance from the filter's centre.
inline constexpr double table_oversampling = 512.0;

// I0(2 * half), the modified Bessel function of the first kind and order
// zero, by its power series: at most 63 terms after the leading 1, ending
// early once a term falls below 1e-17 of the sum.
double bessel_i0_of_twice(double half);

// The filter of cut-off `cutoff` (cycles per input sample) at the distances
// j / 512, j = 0 … ceil(half_width * 512) + 1, windowed to zero at
// half_width and beyond, so at least the last two entries are 0. The sinc
// is scaled by 2 * cutoff for unit gain at zero frequency.
std::vector<float> kaiser_sinc_table(double cutoff, double half_width);

}  // namespace brund::audio
