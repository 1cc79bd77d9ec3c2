/*
 * Picks a monitor for a window and reads a monitor's work area and scale. The search goes from the
 * window's own monitor to the one under the pointer, then to the primary one, and a null moves it
 * on.
 */
#include "norv-shell/monitor.h"

namespace norv::shell {

GdkMonitor* monitor_of_window(GtkWindow* window) {
    if (!window) return nullptr;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // A window that is not realized yet has no GdkWindow, and so no monitor.
    if (!gdk_window) return nullptr;
    return gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
}

GdkMonitor* monitor_under_pointer() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return nullptr;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return gdk_display_get_monitor_at_point(display, x, y);
}

GdkMonitor* primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    return display ? gdk_display_get_primary_monitor(display) : nullptr;
}

LogicalRect work_area_of(GdkMonitor* monitor) {
    // GDK counts in application pixels: at a scale of 2, a width of 1000 covers 2000 device
    // pixels.
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.x, area.y, area.width, area.height};
}

int scale_of(GdkMonitor* monitor) {
    return gdk_monitor_get_scale_factor(monitor);
}

std::optional<LogicalRect> target_monitor_rect(GtkWindow* window) {
    GdkMonitor* monitor = monitor_of_window(window);
    if (!monitor) monitor = monitor_under_pointer();
    if (!monitor) monitor = primary_monitor();
    if (!monitor) return std::nullopt;
    return work_area_of(monitor);
}

}  // namespace norv::shell
