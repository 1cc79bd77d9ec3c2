/*
 * Describes a monitor in logical units and decides whether a window should be placed on it again.
 * The geometry's key serves as the monitor's identity: the decision compares it with the key
 * recorded at the last placement.
 */
#include "norv-core/window_placement.h"

#include <fmt/format.h>

#include <cmath>

namespace norv {

namespace {

bool usable(double length) {
    return std::isfinite(length) && length > 0;
}

}  // namespace

MonitorGeometry monitor_logical_geometry(MonitorDescription monitor) {
    const double scale = monitor.scale;
    // std::round rounds halves away from zero.
    const auto logical = [scale](std::uint32_t length) {
        return static_cast<long long>(std::round(static_cast<double>(length) / scale));
    };
    MonitorGeometry geometry;
    // Only the size is scaled in the key; the position stays as reported. A monitor "A" of
    // 3840x2160 at 1920,0 with scale 2 gives "A:1920x1080@1920,0". Changing this format makes
    // previously built keys stop matching.
    geometry.key = fmt::format("{}:{}x{}@{},{}", monitor.name.value_or(""), logical(monitor.width),
                               logical(monitor.height), monitor.x, monitor.y);
    // The work area is divided but not rounded, so it can hold fractions.
    geometry.work_width = static_cast<double>(monitor.work_width) / scale;
    geometry.work_height = static_cast<double>(monitor.work_height) / scale;
    geometry.work_x = static_cast<double>(monitor.work_x) / scale;
    geometry.work_y = static_cast<double>(monitor.work_y) / scale;
    geometry.scale = scale;
    return geometry;
}

bool should_apply_placement(const MonitorGeometry& monitor, const std::optional<ExpectedPlacement>& expected,
                            double frame_width, double frame_height) {
    if (!usable(frame_width) || !usable(frame_height) || !usable(monitor.work_width) ||
        !usable(monitor.work_height)) {
        return false;
    }
    // A frame may exceed the work area by exactly the tolerance; anything beyond that in either
    // direction is refused, even on the expected monitor.
    if (frame_width - monitor.work_width > placement_tolerance ||
        frame_height - monitor.work_height > placement_tolerance) {
        return false;
    }
    if (!expected || expected->monitor.key == monitor.key) return true;
    // Recorded for another monitor: placed again only when the frame has
    // left the size that placement gave it.
    return std::abs(frame_width - expected->frame_width) > placement_tolerance ||
           std::abs(frame_height - expected->frame_height) > placement_tolerance;
}

}  // namespace norv
