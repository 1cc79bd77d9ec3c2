// Saturating integer arithmetic for sample offsets that come from files,
// engines and callers.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace norv::dsp {

inline constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// Truncated toward zero; NaN gives 0, values beyond the range its ends.
inline std::int64_t saturating_int64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exact in double; anything at or above it does not fit.
    if (value >= 9223372036854775808.0) return int64_max;
    if (value <= -9223372036854775808.0) return int64_min;
    return static_cast<std::int64_t>(value);
}

// Truncated toward zero; NaN and negative values give 0.
inline std::size_t saturating_size(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(value);
}

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? int64_max : int64_min;
    return sum;
}

inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? int64_max : int64_min;
    return difference;
}

inline std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return ((a < 0) == (b < 0)) ? int64_max : int64_min;
    return product;
}

inline std::int64_t saturating_abs(std::int64_t a) {
    return a == int64_min ? int64_max : (a < 0 ? -a : a);
}

// A container length as a signed count (lengths never reach 2^63).
inline std::int64_t signed_length(std::size_t n) {
    return n > static_cast<std::size_t>(int64_max) ? int64_max : static_cast<std::int64_t>(n);
}

}  // namespace norv::dsp
