#include "norv-shell/window_geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "norv-core/window_sizes.h"
#include "norv-shell/monitor.h"

namespace norv::shell {

namespace {

bool valid(double length) {
    return std::isfinite(length) && length > 0;
}

// Within 2 pixels in each dimension: the window manager's rounding.
bool matches(double width, double height, double other_width, double other_height) {
    return std::abs(width - other_width) <= 2 && std::abs(height - other_height) <= 2;
}

std::optional<Size> frame_extents(GtkWindow* window) {
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return std::nullopt;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window) return std::nullopt;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    return Size{static_cast<double>(frame.width), static_cast<double>(frame.height)};
}

// What the window manager adds around the window.
Size decoration_size(GtkWindow* window) {
    const std::optional<Size> frame = frame_extents(window);
    if (!frame) return {};
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    return {std::max(frame->width - width, 0.0), std::max(frame->height - height, 0.0)};
}

bool has_state(GtkWindow* window, GdkWindowState state) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window && (gdk_window_get_state(gdk_window) & state) != 0;
}

bool is_normal_window(GtkWindow* window) {
    return gtk_widget_get_visible(GTK_WIDGET(window)) &&
           !has_state(window,
                      static_cast<GdkWindowState>(GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED |
                                                  GDK_WINDOW_STATE_FULLSCREEN));
}

// By its type's name: gdkx.h's macros clash with names of ours.
bool is_x11_display(GtkWindow* window) {
    return g_strcmp0(G_OBJECT_TYPE_NAME(gtk_widget_get_display(GTK_WIDGET(window))), "GdkX11Display") == 0;
}

// On X11 the monitor under the pointer, where the user is; elsewhere the
// window's own (Wayland tells no pointer position). Then the primary.
GdkMonitor* target_monitor(GtkWindow* window) {
    GdkMonitor* monitor = is_x11_display(window) ? monitor_under_pointer() : monitor_of_window(window);
    if (!monitor) monitor = primary_monitor();
    return monitor;
}

// Within 2 pixels of the work area at most in each dimension.
bool fits(const Size& frame, const MonitorGeometry& monitor) {
    return frame.width - std::min(monitor.work_width, std::max(frame.width, 0.0)) <= 2 &&
           frame.height - std::min(monitor.work_height, std::max(frame.height, 0.0)) <= 2;
}

// Pulls a visible window back onto the monitor's work area (X11 only: other
// displays place windows themselves).
void fit_window_into_monitor(GtkWindow* window, const MonitorGeometry& monitor) {
    if (!is_x11_display(window)) return;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window) return;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    const ScreenRect current{static_cast<double>(frame.x), static_cast<double>(frame.y),
                             static_cast<double>(frame.width), static_cast<double>(frame.height)};
    const ScreenRect area{monitor.work_x, monitor.work_y, monitor.work_width, monitor.work_height};
    const std::optional<ScreenRect> fitted = fit_window_to_area(current, area, 16);
    if (!fitted) return;
    if (fitted->width < current.width || fitted->height < current.height) {
        const Size decoration = decoration_size(window);
        gtk_window_resize(window,
                          static_cast<int>(std::max(std::round(fitted->width - decoration.width), 1.0)),
                          static_cast<int>(std::max(std::round(fitted->height - decoration.height), 1.0)));
    }
    gtk_window_move(window, static_cast<int>(std::round(fitted->x)), static_cast<int>(std::round(fitted->y)));
}

}  // namespace

MonitorGeometry gdk_monitor_geometry(GdkMonitor* monitor) {
    // GTK 3 reports application pixels: the physical ones are those times the scale.
    const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
    GdkRectangle bounds{};
    gdk_monitor_get_geometry(monitor, &bounds);
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    const auto physical = [scale](int length) {
        return static_cast<std::uint32_t>(std::max(length, 0) * scale);
    };
    MonitorDescription description;
    if (const char* model = gdk_monitor_get_model(monitor)) description.name = model;
    description.width = physical(bounds.width);
    description.height = physical(bounds.height);
    description.x = bounds.x * scale;
    description.y = bounds.y * scale;
    description.work_x = work.x * scale;
    description.work_y = work.y * scale;
    description.work_width = physical(work.width);
    description.work_height = physical(work.height);
    description.scale = scale;
    return monitor_logical_geometry(std::move(description));
}

WindowGeometry::WindowGeometry(WindowGeometryOptions options) : options_(std::move(options)) {}

std::optional<std::filesystem::path> WindowGeometry::file() const {
    if (!options_.config_dir) return std::nullopt;
    auto folder = options_.config_dir();
    if (!folder) return std::nullopt;
    return *folder / "window-sizes.json";
}

void WindowGeometry::save_window_size(GtkWindow* window) {
    const auto path = file();
    if (!path || !is_normal_window(window)) return;
    const std::optional<Size> frame = frame_extents(window);
    GdkMonitor* monitor = monitor_of_window(window);
    if (!frame || !valid(frame->width) || !valid(frame->height) || !monitor) return;
    const MonitorGeometry geometry = gdk_monitor_geometry(monitor);
    if (!valid(geometry.work_width) || !valid(geometry.work_height)) return;
    // A frame larger than the work area is the window manager's doing, not the user's.
    if (!fits(*frame, geometry)) return;
    auto sizes = load_window_sizes(*path);
    const auto failed = [this](const brund::IoError& error) {
        options_.env.log({brund::LogLevel::Debug,
                          fmt::format("could not save work window size: {}", error.message()),
                          {},
                          {}});
    };
    if (!sizes) return failed(sizes.error());
    const auto stored = sizes->find(geometry.key);
    const bool has_valid =
        stored != sizes->end() && valid(stored->second.width) && valid(stored->second.height);
    // A window that fills the work area makes no member of its own.
    if (!has_valid && matches(frame->width, frame->height, geometry.work_width, geometry.work_height)) return;
    if (!record_window_size(*sizes, geometry.key, frame->width, frame->height)) return;
    if (auto written = store_window_sizes(*sizes, *path); !written) failed(written.error());
}

void WindowGeometry::restore_window_size(GtkWindow* window) {
    if (has_state(window, GDK_WINDOW_STATE_FULLSCREEN)) return;
    const bool visible = gtk_widget_get_visible(GTK_WIDGET(window));
    GdkMonitor* current = visible ? monitor_of_window(window) : nullptr;
    // A visible window on a display that places windows itself stays on its monitor.
    GdkMonitor* monitor = current && !is_x11_display(window) ? current : target_monitor(window);
    if (!monitor) return;
    const MonitorGeometry geometry = gdk_monitor_geometry(monitor);
    if (!valid(geometry.work_width) || !valid(geometry.work_height)) return;
    if (visible) {
        const bool same_monitor = current && gdk_monitor_geometry(current).key == geometry.key;
        if (same_monitor && has_state(window, GDK_WINDOW_STATE_MAXIMIZED)) return;
        // What the user made of the shown window is kept, not replaced by an older size.
        save_window_size(window);
        const std::optional<Size> frame = frame_extents(window);
        if (same_monitor && frame && fits(*frame, geometry)) return fit_window_into_monitor(window, geometry);
    }
    const Size decoration = decoration_size(window);
    Size wanted{geometry.work_width, geometry.work_height};
    if (const auto path = file()) {
        // An unreadable file leaves the work area's size.
        if (auto sizes = load_window_sizes(*path)) {
            const auto stored = sizes->find(geometry.key);
            if (stored != sizes->end() && valid(stored->second.width) && valid(stored->second.height))
                wanted = stored->second;
        }
    }
    const double width =
        std::min(std::max(wanted.width, options_.default_width + decoration.width), geometry.work_width);
    const double height =
        std::min(std::max(wanted.height, options_.default_height + decoration.height), geometry.work_height);
    if (has_state(window, GDK_WINDOW_STATE_MAXIMIZED)) gtk_window_unmaximize(window);
    const int inner_width = static_cast<int>(std::max(std::round(width - decoration.width), 1.0));
    const int inner_height = static_cast<int>(std::max(std::round(height - decoration.height), 1.0));
    // The resize first: GTK sends a shown window's move at once, its resize at the next layout.
    gtk_window_resize(window, inner_width, inner_height);
    if (is_x11_display(window)) {
        gtk_window_move(
            window, static_cast<int>(std::round(geometry.work_x + (geometry.work_width - width) * 0.5)),
            static_cast<int>(std::round(geometry.work_y + (geometry.work_height - height) * 0.5)));
    }
}

}  // namespace norv::shell
