// What a speech engine hands back: segments of recognized text with their
// times in milliseconds from the first sample it was given.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace norv {

struct EngineWord {
    std::string text;  // trimmed
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::optional<float> confidence;
    friend bool operator==(const EngineWord&, const EngineWord&) = default;
};

struct EngineSegment {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string text;
    std::optional<float> confidence;  // mean token confidence in 0..1, where the engine has one
    std::optional<std::vector<EngineWord>> words;
    std::optional<std::uint64_t> speaker;  // set only by engines that separate speakers
    friend bool operator==(const EngineSegment&, const EngineSegment&) = default;
};

struct EngineTranscript {
    std::vector<EngineSegment> segments;
    std::optional<std::string> language;
    friend bool operator==(const EngineTranscript&, const EngineTranscript&) = default;
};

// Seconds to milliseconds: rounded half away from zero, saturating at the
// ends of the 64-bit range; NaN gives 0.
inline std::int64_t ms_from_seconds(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    if (std::isnan(ms)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or above it saturates.
    if (ms >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (ms <= -9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(ms);
}

}  // namespace norv
