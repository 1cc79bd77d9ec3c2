// The test the window-size memory makes before it places a window again on
// the window's map event: the frame has to fit the monitor's work area, and
// a placement recorded for another monitor is repeated only when the frame
// is not already the size that placement expects. Lengths are logical
// pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norv {

struct MonitorGeometry {
    std::string key;  // "{name}:{width}x{height}@{x},{y}"
    double work_width = 0;
    double work_height = 0;
    double work_x = 0;
    double work_y = 0;
    double scale = 1;
};

// A monitor as the window shell reports it, in physical pixels.
struct MonitorDescription {
    std::optional<std::string> name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t work_x = 0;
    std::int32_t work_y = 0;
    std::uint32_t work_width = 0;
    std::uint32_t work_height = 0;
    double scale = 1;  // positive and normal: the shell reports no other
};

// The monitor's key and its work area in logical pixels. The key holds the
// logical size (rounded, halves away from zero) and the physical position,
// so the same monitor at another scale or place is another key.
MonitorGeometry monitor_logical_geometry(MonitorDescription monitor);

// The last placement the window-size memory applied.
struct ExpectedPlacement {
    MonitorGeometry monitor;
    double frame_width = 0;  // the outer frame it is expected to produce
    double frame_height = 0;
    bool confirmed = false;  // a later report showed the window there at that size
};

// Slack for the windowing system's rounding and decorations.
inline constexpr double placement_tolerance = 2;

// `expected` is the window-geometry state's placement, read under the
// state's lock that the caller holds; the frame is the mapped window's outer
// frame. A length that is not finite and above zero gives false.
bool should_apply_placement(const MonitorGeometry& monitor, const std::optional<ExpectedPlacement>& expected,
                            double frame_width, double frame_height);

}  // namespace norv
