// The input of the resampler benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace bench {

// Speech-like input: two tones and a little noise, 10 s at `rate`.
inline std::vector<float> speech_like_signal(std::uint32_t rate) {
    std::vector<float> samples(10 * static_cast<std::size_t>(rate));
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        state = state * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(state >> 8) / 8388608.0 - 1.0) * 0.01;
        samples[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                                        0.2 * std::sin(2.0 * std::numbers::pi * 1700.0 * t) + hiss);
    }
    return samples;
}

}  // namespace bench
