#include "norv-core/window_placement.h"

#include <cmath>

namespace norv {

namespace {

bool usable(double length) {
    return std::isfinite(length) && length > 0;
}

}  // namespace

bool should_apply_placement(const MonitorGeometry& monitor, const std::optional<ExpectedPlacement>& expected,
                            double frame_width, double frame_height) {
    if (!usable(frame_width) || !usable(frame_height) || !usable(monitor.work_width) ||
        !usable(monitor.work_height)) {
        return false;
    }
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
