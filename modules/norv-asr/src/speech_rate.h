// The one sample rate of the speech engines' input: 16 kHz mono.
#pragma once

#include <cstdint>

namespace norv {

inline constexpr std::int32_t sample_rate = 16000;
inline constexpr std::uint64_t samples_per_ms = 16;

}  // namespace norv
