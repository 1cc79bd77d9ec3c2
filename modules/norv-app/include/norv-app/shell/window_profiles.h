// The windows of norv as data: the ten labels, how each kind of window is
// made (size, flags, focus, page), the pages' query texts and the placement
// arithmetic. Nothing here needs a display; the window shell (norv-shell)
// turns a profile into a GTK window.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

enum class RunVariant;  // state/app_state.h

// Every window is created under one of these; the page picks its view from
// the label and the command permissions are granted per label.
inline constexpr std::array<std::string_view, 10> window_labels = {
    "main",     "onboarding", "tray",      "screenshot-editor", "taskpanel",
    "recorder", "detection",  "quicknote", "dictation",         "settings"};

// The borderless windows create_overlay_window makes.
inline constexpr std::array<std::string_view, 4> overlay_labels = {"recorder", "detection", "quicknote",
                                                                   "dictation"};

bool is_window_label(std::string_view label);
bool is_overlay_label(std::string_view label);

// The identifier, and so the session bus name of the single instance, of a
// run variant: a probe or CI run never meets the user's own norv.
std::string app_identifier_for(RunVariant variant);

// A rectangle in logical pixels (what GTK 3 calls application pixels).
struct LogicalRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const LogicalRect&, const LogicalRect&) = default;
};

struct WindowSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

enum class WindowPlacement {
    Centered,         // on the monitor the window manager picks
    OverlayTopRight,  // place_overlay_top_right
    TaskPanel,        // place_task_panel
};

// How a window is made. Every window is created hidden and shown only once
// placed, undecorated, with a transparent window and page.
struct WindowProfile {
    std::string label;
    std::string title;
    std::string url;  // the page, with its query
    WindowSize size;
    std::optional<WindowSize> min_size;
    WindowPlacement placement = WindowPlacement::Centered;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool decorated = false;
    bool transparent = true;
    bool keep_above = false;
    bool on_all_workspaces = false;
    bool skip_taskbar = false;
    // When false the window neither accepts focus nor takes it on map.
    bool takes_focus = true;
    // Run at document start in the page's main frame, in this order.
    std::vector<std::string> document_start_scripts;

    friend bool operator==(const WindowProfile&, const WindowProfile&) = default;
};

// What the page of a rounded window (main, onboarding) is told, so that it
// draws its own frame on the transparent window.
inline constexpr std::string_view rounded_window_script = "window.__NORV_ROUNDED_WINDOW__ = true;";

inline constexpr std::string_view page_url = "index.html";

// `url` is "index.html" or the settings page of settings_page_url.
WindowProfile main_window_profile(std::string url = std::string(page_url));
WindowProfile onboarding_window_profile();
// One of overlay_labels; any other label is still given the overlay's
// properties (the caller checked it).
WindowProfile overlay_window_profile(std::string_view label, int width, int height);
// 300 wide, `height` high (task_panel_height).
WindowProfile task_panel_window_profile(int height);

// A section or action of the settings sheet is used only when it is not
// empty and holds nothing but ASCII letters, digits, '-' and '_'.
bool is_sheet_word(std::string_view word);

// What open_settings_sheet asks for, after the checks above: an action
// without a valid section is dropped with it.
struct SettingsSheetRequest {
    std::optional<std::string> section;
    std::optional<std::string> action;
    friend bool operator==(const SettingsSheetRequest&, const SettingsSheetRequest&) = default;
};
SettingsSheetRequest settings_sheet_request(std::optional<std::string_view> section,
                                            std::optional<std::string_view> action);

// "index.html?settings=<section>[&action=<action>]" (section empty when absent).
std::string settings_page_url(const SettingsSheetRequest& request);
// The "sheet" value of "norv://open-sheet": "settings", "settings:<section>"
// or "settings:<section>:<action>".
std::string settings_sheet_text(const SettingsSheetRequest& request);
// The event's payload, {"sheet":"…"}.
std::string open_sheet_payload(const SettingsSheetRequest& request);
inline constexpr std::string_view open_sheet_event = "norv://open-sheet";

// Overlays keep this far from the top and right edges of the work area.
inline constexpr int overlay_margin = 24;
// Top-left corner of an overlay `width` wide in `work_area`; never left of
// the margin, however wide the overlay.
struct LogicalPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const LogicalPoint&, const LogicalPoint&) = default;
};
LogicalPoint overlay_top_right_position(const LogicalRect& work_area, int width);

inline constexpr int task_panel_width = 300;
// Without any monitor the panel is this high.
inline constexpr int task_panel_fallback_height = 560;
int task_panel_height(const std::optional<LogicalRect>& work_area);
// The panel's frame in `work_area`, full (300 wide, 16 from the right edge)
// or compact (26 × 40 at the right edge), centred vertically.
LogicalRect task_panel_geometry(const LogicalRect& work_area, bool compact);

}  // namespace norv
