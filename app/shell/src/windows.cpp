#include "norv-shell/windows.h"

#include <webkit2/webkit2.h>

#include <vector>

#include "norv-shell/main_thread.h"
#include "norv-shell/monitor.h"
#include "norv-shell/page_view.h"

namespace norv::shell {

struct WindowRegistry::Shared {
    PageFactory pages;
    WindowHooks hooks;
    std::map<std::string, GtkWindow*, std::less<>> windows;
};

namespace {

// GTK keeps a window that may not be resized at its size request, so a new
// size must go there too. A move of a shown window goes to the X server at
// once, while GTK sends a resize only at its next layout: the resize is sent
// now, so a window manager that keeps windows on the screen does not judge
// the move by the old size (a 300-wide panel shrunk to 26 at the right edge
// would be pushed 4 pixels in).
void resize_to(GtkWindow* window, int width, int height) {
    if (!gtk_window_get_resizable(window)) gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
    gtk_window_resize(window, width, height);
    gtk_container_check_resize(GTK_CONTAINER(window));
}

// The label a window was made under, kept on the window itself.
constexpr const char* label_key = "norv-window-label";

std::string label_of(GtkWidget* window) {
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), label_key));
    return label ? label : "";
}

struct Binding {
    std::weak_ptr<WindowRegistry::Shared> shared;
};

void free_binding(gpointer data, GClosure*) {
    delete static_cast<Binding*>(data);
}

// Closing the main or the settings window only hides it: norv keeps
// running beside the desktop's panel.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    const std::string label = label_of(window);
    if (label != "main" && label != "settings") return FALSE;
    auto shared = static_cast<Binding*>(data)->shared.lock();
    if (label == "main" && shared && shared->hooks.save_window_size)
        shared->hooks.save_window_size(GTK_WINDOW(window));
    gtk_widget_hide(window);
    if (label == "main" && shared && shared->hooks.keep_running_notice) shared->hooks.keep_running_notice();
    return TRUE;
}

void on_destroy(GtkWidget* window, gpointer data) {
    auto shared = static_cast<Binding*>(data)->shared.lock();
    if (!shared) return;
    const std::string label = label_of(window);
    auto found = shared->windows.find(label);
    if (found != shared->windows.end() && GTK_WIDGET(found->second) == window) shared->windows.erase(found);
    if (label == "screenshot-editor" && shared->hooks.screenshot_editor_destroyed) {
        shared->hooks.screenshot_editor_destroyed();
    }
}

void make_transparent(GtkWidget* window) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    // Without a visual with alpha the window stays opaque, but still shows.
    if (visual) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
}

void prepare_page(GtkWidget* content, const WindowProfile& profile) {
    if (!WEBKIT_IS_WEB_VIEW(content)) return;
    auto* view = WEBKIT_WEB_VIEW(content);
    if (profile.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    for (const auto& source : profile.document_start_scripts) add_document_start_script(manager, source);
}

}  // namespace

WindowRegistry::WindowRegistry(PageFactory pages, WindowHooks hooks)
    : shared_(std::make_shared<Shared>(Shared{std::move(pages), std::move(hooks), {}})) {}

WindowRegistry::~WindowRegistry() {
    std::vector<GtkWindow*> open;
    for (auto& [label, window] : shared_->windows) open.push_back(window);
    shared_->windows.clear();
    for (GtkWindow* window : open) gtk_widget_destroy(GTK_WIDGET(window));
}

GtkWindow* WindowRegistry::find(std::string_view label) const {
    auto found = shared_->windows.find(label);
    return found == shared_->windows.end() ? nullptr : found->second;
}

WindowResult WindowRegistry::create(const WindowProfile& profile) {
    if (GtkWindow* existing = find(profile.label)) return existing;
    GtkWidget* content = shared_->pages ? shared_->pages(profile.label, profile.url) : nullptr;
    if (!content)
        return std::unexpected("the page of the window \"" + profile.label + "\" could not be made");

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(widget);
    g_object_set_data_full(G_OBJECT(widget), label_key, g_strdup(profile.label.c_str()), g_free);
    gtk_window_set_title(window, profile.title.c_str());
    gtk_window_set_default_size(window, profile.size.width, profile.size.height);
    // A window of fixed size is held at its size request: without one, a
    // page that asks for no size of its own would be realized at GTK's
    // stand-in of 200 x 200, and a fixed window never shrinks below it.
    if (!profile.resizable) gtk_widget_set_size_request(widget, profile.size.width, profile.size.height);
    if (profile.min_size) {
        GdkGeometry hints{};
        hints.min_width = profile.min_size->width;
        hints.min_height = profile.min_size->height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, profile.resizable);
    gtk_window_set_decorated(window, profile.decorated);
    gtk_window_set_deletable(window, profile.closable);
    if (profile.transparent) make_transparent(widget);
    gtk_window_set_keep_above(window, profile.keep_above);
    if (profile.on_all_workspaces) gtk_window_stick(window);
    gtk_window_set_skip_taskbar_hint(window, profile.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, profile.skip_taskbar);
    if (!profile.takes_focus) {
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
    }
    if (profile.placement == WindowPlacement::Centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    prepare_page(content, profile);
    gtk_container_add(GTK_CONTAINER(widget), content);
    gtk_widget_show(content);

    g_signal_connect_data(widget, "delete-event", G_CALLBACK(on_delete), new Binding{shared_}, free_binding,
                          GConnectFlags{});
    g_signal_connect_data(widget, "destroy", G_CALLBACK(on_destroy), new Binding{shared_}, free_binding,
                          GConnectFlags{});
    // An X window of its own now, so its monitor is known before it shows.
    gtk_widget_realize(widget);
    shared_->windows.emplace(profile.label, window);
    return window;
}

VoidResult WindowRegistry::bring_window_to_front(GtkWindow* window, PlacementHint hint) {
    gtk_window_deiconify(window);
    if (hint == PlacementHint::Default && shared_->hooks.queue_default_placement) {
        shared_->hooks.queue_default_placement(window);
    }
    gtk_widget_show(GTK_WIDGET(window));
    const bool effects = !shared_->hooks.effects_allowed || shared_->hooks.effects_allowed();
    // A test run must not pull the focus away from the person at the desktop.
    if (effects) gtk_window_present(window);
    return {};
}

WindowResult WindowRegistry::show_main_window(PlacementHint hint) {
    auto window = create(main_window_profile());
    if (!window) return window;
    if (auto shown = bring_window_to_front(*window, hint); !shown) return std::unexpected(shown.error());
    return window;
}

WindowResult WindowRegistry::show_onboarding_window() {
    auto window = create(onboarding_window_profile());
    if (!window) return window;
    if (auto shown = bring_window_to_front(*window, PlacementHint::Default); !shown) {
        return std::unexpected(shown.error());
    }
    return window;
}

WindowResult WindowRegistry::open_settings_sheet(std::optional<std::string_view> section,
                                                 std::optional<std::string_view> action, PlacementHint hint) {
    const SettingsSheetRequest request = settings_sheet_request(section, action);
    GtkWindow* window = find("main");
    if (window) {
        if (shared_->hooks.emit_to)
            shared_->hooks.emit_to("main", open_sheet_event, open_sheet_payload(request));
    } else {
        // The page opens the sheet itself from its query.
        auto made = create(main_window_profile(settings_page_url(request)));
        if (!made) return made;
        window = *made;
    }
    if (auto shown = bring_window_to_front(window, hint); !shown) return std::unexpected(shown.error());
    return window;
}

VoidResult WindowRegistry::create_overlay_window(std::string_view label, int width, int height) {
    auto window = create(overlay_window_profile(label, width, height));
    if (!window) return std::unexpected(window.error());
    place_overlay_top_right(*window, width);
    gtk_widget_show(GTK_WIDGET(*window));
    return {};
}

void WindowRegistry::place_overlay_top_right(GtkWindow* window, int width) {
    GdkMonitor* monitor = monitor_of_window(window);
    if (!monitor) monitor = primary_monitor();
    if (!monitor) return;
    const LogicalPoint at = overlay_top_right_position(work_area_of(monitor), width);
    gtk_window_move(window, at.x, at.y);
}

WindowResult WindowRegistry::create_task_panel_window() {
    GtkWindow* window = find("taskpanel");
    if (!window) {
        auto made = create(task_panel_window_profile(task_panel_height(target_monitor_rect())));
        if (!made) return made;
        window = *made;
    }
    if (auto placed = place_task_panel(window, false); !placed) return std::unexpected(placed.error());
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
    return window;
}

VoidResult WindowRegistry::place_task_panel(GtkWindow* window, bool compact) {
    const auto work_area = target_monitor_rect(window);
    if (!work_area) return {};
    const LogicalRect frame = task_panel_geometry(*work_area, compact);
    resize_to(window, frame.width, frame.height);
    gtk_window_move(window, frame.x, frame.y);
    return {};
}

VoidResult WindowRegistry::toggle_task_panel_window() {
    if (is_window_visible("taskpanel")) {
        close_window("taskpanel");
        return {};
    }
    auto opened = create_task_panel_window();
    if (!opened) return std::unexpected(opened.error());
    return {};
}

VoidResult WindowRegistry::resize_and_place_window(std::string_view label, int width, int height) {
    GtkWindow* window = find(label);
    if (!window) return {};
    resize_to(window, width, height);
    if (label == "tray") {
        return shared_->hooks.position_tray_panel ? shared_->hooks.position_tray_panel(window) : VoidResult{};
    }
    place_overlay_top_right(window, width);
    return {};
}

void WindowRegistry::hide_window(std::string_view label) {
    GtkWindow* window = find(label);
    if (!window) return;
    if (label == "tray" && gtk_widget_get_visible(GTK_WIDGET(window))) {
        std::lock_guard lock(tray_mutex_);
        tray_hidden_at_ = std::chrono::steady_clock::now();
    }
    gtk_widget_hide(GTK_WIDGET(window));
}

void WindowRegistry::close_window(std::string_view label) {
    // Always from the main loop, also when asked on the main thread, so a
    // window never goes while one of its own handlers runs.
    post_to_main([weak = std::weak_ptr<Shared>(shared_), label = std::string(label)] {
        auto shared = weak.lock();
        if (!shared) return;
        auto found = shared->windows.find(label);
        if (found == shared->windows.end()) return;
        // Destroyed, not closed: no delete-event, so the main window goes too.
        gtk_widget_destroy(GTK_WIDGET(found->second));
    });
}

bool WindowRegistry::is_window_visible(std::string_view label) const {
    GtkWindow* window = find(label);
    return window && gtk_widget_get_visible(GTK_WIDGET(window));
}

std::optional<std::chrono::steady_clock::time_point> WindowRegistry::tray_panel_hidden_at() const {
    std::lock_guard lock(tray_mutex_);
    return tray_hidden_at_;
}

}  // namespace norv::shell
