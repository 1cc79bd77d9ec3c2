// Which monitor a window goes on, and its work area (the monitor without the
// desktop's panels). GTK 3 reports monitors in application pixels, which
// are the logical pixels windows are moved and sized in. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "norv-app/shell/window_profiles.h"

namespace norv::shell {

// The monitor showing most of `window`; null when it has no X window yet.
GdkMonitor* monitor_of_window(GtkWindow* window);
// The monitor under the mouse pointer; null without a pointer.
GdkMonitor* monitor_under_pointer();
// The primary monitor; null when the display names none.
GdkMonitor* primary_monitor();

LogicalRect work_area_of(GdkMonitor* monitor);
int scale_of(GdkMonitor* monitor);

// The work area to place on: that of `window`'s monitor, else of the monitor
// under the pointer, else of the primary monitor; none without any.
std::optional<LogicalRect> target_monitor_rect(GtkWindow* window = nullptr);

}  // namespace norv::shell
