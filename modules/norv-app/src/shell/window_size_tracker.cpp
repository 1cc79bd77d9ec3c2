/*
 * Works out which window sizes the user chose and keeps one per monitor. Once
 * start_window_tracking has run, observe_window_geometry compares each report with a baseline and
 * remembers the latest size, and store_window_geometry files it under the baseline's monitor.
 * begin_window_restore suspends this until the window reports the size that was asked for. All
 * state lives in the tracker passed in, and no lock is taken here.
 */
#include "norv-app/shell/window_size_tracker.h"

#include <cmath>

namespace norv {
namespace {

// Differences of this many logical pixels or fewer are rounding and frame
// noise, not a size anyone chose.
constexpr double noise_pixels = 2;

// Drops the remembered size, so a caller that wants it kept must store it first. Without a monitor
// key there is nothing to file a size under, so no baseline is kept and the next tracked report
// starts afresh.
void adopt_baseline(WindowSizeTracker& tracker, const WindowGeometry& geometry) {
    tracker.remembered.reset();
    if (geometry.monitor_key)
        tracker.baseline = geometry;
    else
        tracker.baseline.reset();
}

bool positive_finite(double value) {
    return std::isfinite(value) && value > 0;
}

// Whether a resize to `now` is the user's own size: changed beyond the
// noise, and fitting the monitor's work area (a window the manager forced
// beyond it would never fit there again).
bool user_sized(const WindowGeometry& baseline, const WindowGeometry& now) {
    // From a baseline 940 wide, 942 still counts as unchanged and 943 as changed.
    const bool changed = std::abs(now.width - baseline.width) > noise_pixels ||
                         std::abs(now.height - baseline.height) > noise_pixels;
    // An infinite work area would otherwise let any size pass as fitting.
    const bool valid = positive_finite(now.width) && positive_finite(now.height) &&
                       positive_finite(now.work_area_width) && positive_finite(now.work_area_height);
    return changed && valid && now.width - now.work_area_width <= noise_pixels &&
           now.height - now.work_area_height <= noise_pixels;
}

}  // namespace

void start_window_tracking(WindowSizeTracker& tracker, const WindowGeometry& shown) {
    tracker.phase = WindowTrackPhase::Tracking;
    adopt_baseline(tracker, shown);
}

// Writes a remembered size at most once, because the record flag is cleared before anything else.
// Work area and scale come from the baseline, not from the latest report.
void store_window_geometry(WindowSizeTracker& tracker) {
    if (!tracker.remembered || !tracker.remembered->record) return;
    tracker.remembered->record = false;
    if (!tracker.baseline || !tracker.baseline->monitor_key) return;
    const WindowGeometry& base = *tracker.baseline;
    tracker.sizes.insert_or_assign(
        *base.monitor_key, SavedWindowSize{*base.monitor_key, base.work_area_width, base.work_area_height,
                                           base.work_area_x, base.work_area_y, base.monitor_scale,
                                           tracker.remembered->width, tracker.remembered->height});
}

std::uint64_t begin_window_restore(WindowSizeTracker& tracker, const SavedWindowSize& saved, double width,
                                   double height) {
    // Must come before the resets below, which drop both the size and the monitor key it is filed
    // under.
    store_window_geometry(tracker);
    tracker.baseline.reset();
    tracker.remembered.reset();
    tracker.pending_restore = WindowSizeTracker::PendingRestore{saved, width, height};
    ++tracker.restore_count;
    // A window not yet shown stays in its waiting phase. The returned count rises with each call,
    // so a caller can tell whether a newer restore has begun.
    if (tracker.phase == WindowTrackPhase::Tracking) tracker.phase = WindowTrackPhase::Restoring;
    return tracker.restore_count;
}

void observe_window_geometry(WindowSizeTracker& tracker, const WindowGeometry& now, GeometryChange change) {
    switch (tracker.phase) {
        case WindowTrackPhase::WaitingForFirstShow:
            return;
        case WindowTrackPhase::Restoring: {
            // Reports on the way to the target are ignored. For a target of 800 by 600, 801 by 599
            // on the saved monitor has arrived and 797 by 600 has not. The size that arrives
            // becomes the baseline, so the restore itself is not taken for a user's resize.
            const auto& pending = tracker.pending_restore;
            const bool arrived = pending && now.monitor_key == pending->saved.monitor_key &&
                                 std::abs(now.width - pending->width) <= noise_pixels &&
                                 std::abs(now.height - pending->height) <= noise_pixels;
            if (!arrived) return;
            tracker.phase = WindowTrackPhase::Tracking;
            store_window_geometry(tracker);
            adopt_baseline(tracker, now);
            return;
        }
        case WindowTrackPhase::Tracking:
            break;
    }
    const auto& base = tracker.baseline;
    // NaN never equals, so a scale that is not a number starts afresh too.
    if (!base || base->monitor_key != now.monitor_key || !(base->window_scale == now.window_scale)) {
        // Files the size under the old monitor before the baseline moves on to the new one.
        store_window_geometry(tracker);
        adopt_baseline(tracker, now);
        return;
    }
    if (change == GeometryChange::Move) return;
    // Each resize replaces the one before. Going back to within the noise of the baseline clears
    // the record flag, so that size is not stored.
    tracker.remembered = WindowSizeTracker::RememberedSize{now.width, now.height, user_sized(*base, now)};
}

}  // namespace norv
