#include "norv-audio/capture.h"

namespace norv {

using Clock = std::chrono::steady_clock;

Clock::time_point capture_clock_origin() {
    static const Clock::time_point origin = Clock::now();
    return origin;
}

double capture_clock_seconds(Clock::time_point instant) {
    const auto origin = capture_clock_origin();
    if (instant <= origin) return 0.0;
    return std::chrono::duration<double>(instant - origin).count();
}

double capture_clock_now() {
    // The origin first: fixed by this very call, it must not lie after `now`.
    const auto origin = capture_clock_origin();
    const auto now = Clock::now();
    return std::chrono::duration<double>(now - origin).count();
}

}  // namespace norv
