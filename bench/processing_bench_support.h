// What the processing benchmarks share: process CPU and wall-clock timing,
// and a track made of one spoken piece repeated in turns with silence.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace norv::bench {

using Clock = std::chrono::steady_clock;

// The CPU time of every thread of the process so far.
inline double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// `piece` again every other piece's length from `offset` on, silence between,
// so two tracks made with offsets 0 and the piece's length take turns.
inline std::vector<float> tiled(const std::vector<float>& piece, std::size_t length, std::size_t offset) {
    std::vector<float> out(length, 0.0F);
    for (std::size_t at = offset; at < length; at += piece.size() * 2)
        for (std::size_t i = 0; i < piece.size() && at + i < length; ++i) out[at + i] = piece[i];
    return out;
}

}  // namespace norv::bench
