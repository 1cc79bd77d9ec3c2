// The windows of norv by label: each made once, hidden, then placed, then
// shown; looked up again on every call and never made twice. Every member
// runs on the main thread (post other threads' requests with
// main_thread.h); what the program adds (saving sizes, the keep-running
// notice, events to pages) comes in as hooks.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "norv-app/shell/window_profiles.h"

namespace norv::shell {

// Makes the content of one window: a web view showing `url` (the page with
// its query) for the window `label`. Null when it cannot.
using PageFactory = std::function<GtkWidget*(std::string_view label, const std::string& url)>;

struct WindowHooks {
    // The main window is closed: its size is saved first (window-size memory).
    std::function<void(GtkWindow*)> save_window_size;
    // Then the one-time notice that norv keeps running.
    std::function<void()> keep_running_notice;
    // The screenshot editor's window is gone.
    std::function<void()> screenshot_editor_destroyed;
    // An event to the page of one window; its failure is not reported.
    std::function<void(std::string_view label, std::string_view event, const std::string& payload)> emit_to;
    // Whether this run may act on the desktop (take the focus); empty: yes.
    std::function<bool()> effects_allowed;
    // Queues the remembered or default placement of a window that is about
    // to be shown; empty: GTK centres it.
    std::function<void(GtkWindow*)> queue_default_placement;
    // Places the tray panel again after a resize.
    std::function<std::expected<void, std::string>(GtkWindow*)> position_tray_panel;
};

// Unchanged leaves the window where it is; Default asks for its remembered or
// default place (not "None": X11 headers define that name as a macro).
enum class PlacementHint { Unchanged, Default };

using WindowResult = std::expected<GtkWindow*, std::string>;
using VoidResult = std::expected<void, std::string>;

class WindowRegistry {
public:
    WindowRegistry(PageFactory pages, WindowHooks hooks);
    // Destroys the windows still open.
    ~WindowRegistry();
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    GtkWindow* find(std::string_view label) const;
    // Makes the window of `profile` hidden, or returns the one under its label.
    WindowResult create(const WindowProfile& profile);

    WindowResult show_main_window(PlacementHint hint = PlacementHint::Unchanged);
    WindowResult show_onboarding_window();
    WindowResult open_settings_sheet(std::optional<std::string_view> section,
                                     std::optional<std::string_view> action,
                                     PlacementHint hint = PlacementHint::Unchanged);
    VoidResult create_overlay_window(std::string_view label, int width, int height);
    WindowResult create_task_panel_window();
    VoidResult toggle_task_panel_window();
    VoidResult resize_and_place_window(std::string_view label, int width, int height);
    void hide_window(std::string_view label);
    // Destroys the window later, from the main loop, without asking it.
    void close_window(std::string_view label);
    bool is_window_visible(std::string_view label) const;

    void place_overlay_top_right(GtkWindow* window, int width);
    VoidResult place_task_panel(GtkWindow* window, bool compact);
    // Unminimizes, places, shows and (when effects are allowed) focuses.
    VoidResult bring_window_to_front(GtkWindow* window, PlacementHint hint);

    // When the visible tray panel last hid; none before that.
    std::optional<std::chrono::steady_clock::time_point> tray_panel_hidden_at() const;

    struct Shared;  // what the windows' signal handlers reach

private:
    std::shared_ptr<Shared> shared_;
    mutable std::mutex tray_mutex_;
    std::optional<std::chrono::steady_clock::time_point> tray_hidden_at_;
};

}  // namespace norv::shell
