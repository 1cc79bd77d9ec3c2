// The per-window half of the window-size memory: it tells sizes the user
// made apart from sizes the program applied or the window manager imposed,
// so that only the user's sizes are remembered, one per monitor. The window
// shell feeds it the window's geometry and keeps its table in
// "window-sizes.json". Plain data: the owner guards it with the window's
// mutex.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace norv {

// One window on its monitor, in logical pixels.
struct WindowGeometry {
    // "{name}:{width}x{height}@{x},{y}" of the monitor; none without one.
    std::optional<std::string> monitor_key;
    double work_area_width = 0;
    double work_area_height = 0;
    double work_area_x = 0;  // kept with a saved size, not used here
    double work_area_y = 0;
    double monitor_scale = 1;  // kept with a saved size, not used here
    double width = 0;
    double height = 0;
    double window_scale = 1;
};

// A remembered size and the monitor it was made on.
struct SavedWindowSize {
    std::string monitor_key;
    double work_area_width = 0;
    double work_area_height = 0;
    double work_area_x = 0;
    double work_area_y = 0;
    double monitor_scale = 1;
    double width = 0;
    double height = 0;
    bool operator==(const SavedWindowSize&) const = default;
};

enum class WindowTrackPhase { WaitingForFirstShow, Tracking, Restoring };

struct WindowSizeTracker {
    struct RememberedSize {
        double width = 0;
        double height = 0;
        bool record = false;  // the size is the user's and goes into the table
    };
    struct PendingRestore {
        SavedWindowSize saved;
        double width = 0;  // the size the window was asked to take
        double height = 0;
    };

    WindowTrackPhase phase = WindowTrackPhase::WaitingForFirstShow;
    std::optional<WindowGeometry> baseline;  // always with a monitor key
    std::optional<RememberedSize> remembered;
    std::optional<PendingRestore> pending_restore;
    std::uint64_t restore_count = 0;
    // Saved sizes by monitor key: what "window-sizes.json" holds.
    std::map<std::string, SavedWindowSize> sizes;
};

// The first showing of the window: tracking starts from this geometry.
void start_window_tracking(WindowSizeTracker& tracker, const WindowGeometry& shown);

// Puts a size the user made since the last hand-over into `sizes`, under
// the baseline's monitor. Call it before the table is saved.
void store_window_geometry(WindowSizeTracker& tracker);

// Just before the window is resized to a saved size: keeps what the user
// made before, then waits for the window to reach `width` x `height` on the
// saved size's monitor. The number of restores asked so far.
std::uint64_t begin_window_restore(WindowSizeTracker& tracker, const SavedWindowSize& saved, double width,
                                   double height);

enum class GeometryChange { Move, Resize };

// Every move and resize of the window, with its geometry after the change.
void observe_window_geometry(WindowSizeTracker& tracker, const WindowGeometry& now, GeometryChange change);

}  // namespace norv
