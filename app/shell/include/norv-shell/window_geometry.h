// The main window's size per monitor, kept in "window-sizes.json" in the
// configuration folder: saved when the window is closed, given back when it
// is shown on that monitor again, centred in the work area on X11. Lengths
// are logical pixels; the size kept is the outer frame's. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "brund-support/env.h"
#include "norv-core/window_placement.h"

namespace norv::shell {

struct WindowGeometryOptions {
    // None while the program's state does not exist yet: nothing is read or written.
    std::function<std::optional<std::filesystem::path>()> config_dir;
    double default_width = 940;
    double default_height = 520;
    brund::Env env = brund::Env::for_test();  // where the debug lines go
};

// The key and logical work area of a monitor GTK reports.
MonitorGeometry gdk_monitor_geometry(GdkMonitor* monitor);

class WindowGeometry {
public:
    explicit WindowGeometry(WindowGeometryOptions options);

    // Remembers the visible, normal window's frame for its monitor. A damaged
    // file is never overwritten.
    void save_window_size(GtkWindow* window);
    // Sizes the window that is about to be shown: the size kept for its
    // monitor (on X11 the one under the pointer), else the work area, at
    // least the default size, at most the work area. A window already shown
    // on that monitor keeps its size (saved first) and is only pulled back
    // onto the work area.
    void restore_window_size(GtkWindow* window);

private:
    std::optional<std::filesystem::path> file() const;

    WindowGeometryOptions options_;
};

}  // namespace norv::shell
