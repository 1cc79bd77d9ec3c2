// Millisecond arithmetic on engine times: engines and files may hand us any
// 64-bit value, so differences and midpoints saturate instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace norv::segment_math {

inline std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t sat_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// (a + b) / 2 truncated toward zero; always within range.
inline std::int64_t midpoint(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>((static_cast<__int128>(a) + b) / 2);
}

// max(0, min(a_end, b_end) - max(a_start, b_start)).
inline std::int64_t overlap(std::int64_t a_start, std::int64_t a_end, std::int64_t b_start,
                            std::int64_t b_end) {
    std::int64_t const amount = sat_sub(a_end < b_end ? a_end : b_end, a_start > b_start ? a_start : b_start);
    return amount > 0 ? amount : 0;
}

}  // namespace norv::segment_math
