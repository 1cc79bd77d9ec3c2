// The desktop the window tests run on: a private bus and a 1920 × 1080
// virtual display of the test process's own, GTK started on it, and reads of
// what the X server holds for a window.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "brund-test/desktop_session.h"
#include "brund-test/temp_dir.h"
#include "brund-test/wait.h"

namespace norv::shell::window_test {

// openbox on the test display: work areas, keep-above and focus are the
// window manager's to grant, so the tests of them need one.
class WindowManager {
public:
    WindowManager(const std::string& display, const std::filesystem::path& home) {
        std::filesystem::create_directories(home);
        brund::SpawnOptions options;
        options.program = "/usr/bin/openbox";
        options.arguments = {"--sm-disable"};
        options.environment = {"PATH=/usr/bin:/bin", "DISPLAY=" + display, "HOME=" + home.string(),
                               "XDG_CONFIG_HOME=" + (home / "config").string()};
        options.output = brund::Stdio::null();
        options.error_output = brund::Stdio::null();
        options.death_signal = SIGKILL;
        auto started = brund::spawn(options);
        if (!started) throw std::runtime_error(started.error().message());
        manager_.emplace(std::move(*started));
        // It names itself on the root window once it manages the screen.
        Display* x = XOpenDisplay(display.c_str());
        if (!x) throw std::runtime_error("cannot open the test display");
        const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
        const bool ready = brund::test::wait_until([&] {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            const bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW,
                                                  &type, &format, &count, &after, &data) == Success &&
                               count == 1;
            if (data) XFree(data);
            return found;
        });
        XCloseDisplay(x);
        if (!ready) throw std::runtime_error("the window manager did not start");
    }
    ~WindowManager() {
        if (manager_) {
            (void)manager_->kill(SIGTERM);
            (void)manager_->wait();
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    std::optional<brund::Child> manager_;
};

struct Desktop {
    brund::test::TempDir folder;
    brund::test::PrivateBus bus{folder / "bus"};
    brund::test::VirtualDisplay display{"1920x1080x24"};
    WindowManager manager{display.name(), folder / "wm"};
};

// Once per test process, before any GTK call.
inline Desktop& desktop() {
    static Desktop* made = [] {
        auto* desktop = new Desktop();
        if (!gtk_init_check(nullptr, nullptr))
            throw std::runtime_error("GTK did not start on the test display");
        return desktop;
    }();
    return *made;
}

// Runs the main loop until `done` holds (false when it never did).
template <class Done>
bool pump_until(Done&& done) {
    return brund::test::wait_until([&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return done();
    });
}

// Lets the loop and the X server catch up with everything asked so far.
inline void settle() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

inline Display* x_display() {
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}
inline ::Window x_window(GtkWindow* window) {
    return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
}

struct XFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int depth = 0;
    bool viewable = false;
};

inline XFrame x_frame(GtkWindow* window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(x_display(), x_window(window), &attributes);
    XFrame frame;
    ::Window child = 0;
    XTranslateCoordinates(x_display(), x_window(window), DefaultRootWindow(x_display()), 0, 0, &frame.x,
                          &frame.y, &child);
    frame.width = attributes.width;
    frame.height = attributes.height;
    frame.depth = attributes.depth;
    frame.viewable = attributes.map_state == IsViewable;
    return frame;
}

// The window manager applies moves and sizes in its own time: waits until
// the frame the X server shows satisfies `done`, and gives the last one seen.
template <class Done>
XFrame frame_when(GtkWindow* window, Done&& done) {
    XFrame frame;
    pump_until([&] {
        frame = x_frame(window);
        return done(frame);
    });
    return frame;
}

// Waits until the window is mapped at (x, y) with that size.
inline XFrame frame_at(GtkWindow* window, int x, int y, int width, int height) {
    return frame_when(window, [&](const XFrame& frame) {
        return frame.viewable && frame.x == x && frame.y == y && frame.width == width &&
               frame.height == height;
    });
}

// The atoms of _NET_WM_STATE, by name.
inline std::set<std::string> net_wm_state(GtkWindow* window) {
    std::set<std::string> names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_display(), x_window(window), XInternAtom(x_display(), "_NET_WM_STATE", False), 0,
                           64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(x_display(), atoms[i]);
            names.insert(name);
            XFree(name);
        }
        XFree(data);
    }
    return names;
}

// Whether the window shows on every desktop: openbox says so with
// _NET_WM_DESKTOP 0xFFFFFFFF, other window managers with the sticky state.
inline bool on_all_desktops(GtkWindow* window) {
    if (net_wm_state(window).contains("_NET_WM_STATE_STICKY")) return true;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool all = false;
    if (XGetWindowProperty(x_display(), x_window(window), XInternAtom(x_display(), "_NET_WM_DESKTOP", False),
                           0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data) {
        all = count == 1 && (*reinterpret_cast<const unsigned long*>(data) & 0xFFFFFFFFUL) == 0xFFFFFFFFUL;
        XFree(data);
    }
    return all;
}

// _NET_WM_ICON: width, height, then one ARGB value a pixel, rows from the
// top (several images may follow); empty when the window shows none.
inline std::vector<unsigned long> net_wm_icon(GtkWindow* window) {
    std::vector<unsigned long> values;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_display(), x_window(window), XInternAtom(x_display(), "_NET_WM_ICON", False), 0,
                           1 << 16, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data) {
        // Xlib hands 32-bit items to the client as longs.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) values.push_back(items[i] & 0xFFFFFFFFUL);
        XFree(data);
    }
    return values;
}

// The input field of WM_HINTS: whether the window takes the keyboard focus.
inline bool accepts_input(GtkWindow* window) {
    XWMHints* hints = XGetWMHints(x_display(), x_window(window));
    if (!hints) return true;
    const bool input = (hints->flags & InputHint) == 0 || hints->input;
    XFree(hints);
    return input;
}

// The smallest size the window tells the window manager; 0 × 0 for none.
inline std::pair<int, int> minimum_size(GtkWindow* window) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(x_display(), x_window(window), &hints, &supplied) || !(hints.flags & PMinSize)) {
        return {0, 0};
    }
    return {hints.min_width, hints.min_height};
}

// The decorations field of _MOTIF_WM_HINTS; -1 when the window sets none.
inline long motif_decorations(GtkWindow* window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long decorations = -1;
    const Atom motif = XInternAtom(x_display(), "_MOTIF_WM_HINTS", False);
    if (XGetWindowProperty(x_display(), x_window(window), motif, 0, 5, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        const auto* fields = reinterpret_cast<const long*>(data);
        if (count >= 3 && (fields[0] & 2)) decorations = fields[2];
        XFree(data);
    }
    return decorations;
}

}  // namespace norv::shell::window_test
