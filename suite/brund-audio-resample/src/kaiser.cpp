/*
 * Tabulates a low-pass sinc under a Kaiser window by distance from the filter's centre.
 * kaiser_sinc_table scales each sinc value by a ratio of two sums from bessel_i0_of_twice, which
 * is 1 at the centre and falls towards the edge. The result depends on the arguments alone;
 * nothing is kept between calls.
 */
#include "kaiser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brund::audio {
namespace {

constexpr double beta = 8.0;
constexpr double pi_value = 3.141592653589793;
constexpr int max_series_terms = 63;

std::uint64_t saturating_u64(double value) {
    // Negated so that NaN gives 0 too, as converting it would be undefined.
    if (!(value > 0.0)) return 0;
    // 2^64 is the first double above every u64.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

}  // namespace

double bessel_i0_of_twice(double half) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= max_series_terms; ++k) {
        const double ratio = half / k;
        // Term k is (half^k / k!)^2, made from the one before without factorials: half = 4 gives
        // 16, then 64.
        term *= ratio * ratio;
        sum += term;
        if (sum * 1e-17 > term) break;
    }
    return sum;
}

std::vector<float> kaiser_sinc_table(double cutoff, double half_width) {
    const double i0_beta = bessel_i0_of_twice(beta * 0.5);
    const double two_fc = 2.0 * cutoff;
    std::vector<float> table(saturating_u64(std::ceil(half_width * table_oversampling)) + 2);
    for (std::size_t j = 0; j < table.size(); ++j) {
        const double x = static_cast<double>(j) * (1.0 / table_oversampling);
        if (x >= half_width) break;  // the rest stays 0
        double h = two_fc;
        const double a = x * two_fc;
        // The centre keeps the sinc's limit, two_fc, as the quotient would be 0 / 0 there.
        if (a != 0.0) h = two_fc * std::sin(pi_value * a) / (pi_value * a);
        const double q = x / half_width;
        const double r = std::max(1.0 - q * q, 0.0);
        const double y = std::sqrt(r) * beta * 0.5;
        table[j] = static_cast<float>(h * bessel_i0_of_twice(y) / i0_beta);
    }
    return table;
}

}  // namespace brund::audio
