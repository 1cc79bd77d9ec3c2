/*
 * Builds plain descriptions of the app's windows, plus the text and geometry that go with them.
 * The main and onboarding profiles share a helper that adds the rounded-window script, while the
 * overlay and task panel profiles start from the defaults and stay above other windows. Settings
 * sheet input first passes through settings_sheet_request, and the URL, text and payload builders
 * rely on that filter because they join words without escaping. Nothing here opens a window or
 * keeps state.
 */
#include "norv-app/shell/window_profiles.h"

#include <algorithm>

#include "brund-json/json.h"
#include "norv-app/shell/build_info.h"
#include "norv-app/state/app_state.h"

namespace norv {

bool is_window_label(std::string_view label) {
    return std::ranges::find(window_labels, label) != window_labels.end();
}

bool is_overlay_label(std::string_view label) {
    return std::ranges::find(overlay_labels, label) != overlay_labels.end();
}

// Each special variant gets its own suffix, so its identifier differs from that of a normal run. A
// value outside the enum gets the plain one too.
std::string app_identifier_for(RunVariant variant) {
    switch (variant) {
        case RunVariant::Ci:
            return std::string(app_identifier) + ".ci";
        case RunVariant::Probe:
            return std::string(app_identifier) + ".probe";
        case RunVariant::Normal:
            break;
    }
    return std::string(app_identifier);
}

namespace {

WindowProfile rounded_window(std::string label, std::string title, std::string url, WindowSize size) {
    WindowProfile profile;
    profile.label = std::move(label);
    profile.title = std::move(title);
    profile.url = std::move(url);
    profile.size = size;
    profile.document_start_scripts.emplace_back(rounded_window_script);
    return profile;
}

}  // namespace

WindowProfile main_window_profile(std::string url) {
    WindowProfile profile = rounded_window("main", "norv", std::move(url), {940, 600});
    // The minimum width equals the opening width, so the window can become 80 lower than it opens
    // but no narrower.
    profile.min_size = WindowSize{940, 520};
    return profile;
}

WindowProfile onboarding_window_profile() {
    WindowProfile profile =
        rounded_window("onboarding", "Welcome to norv", std::string(page_url), {760, 620});
    profile.resizable = false;
    return profile;
}

WindowProfile overlay_window_profile(std::string_view label, int width, int height) {
    WindowProfile profile;
    profile.label = std::string(label);
    profile.title = "norv";
    profile.url = std::string(page_url);
    profile.size = {width, height};
    profile.placement = WindowPlacement::OverlayTopRight;
    profile.resizable = false;
    profile.keep_above = true;
    profile.on_all_workspaces = true;
    profile.skip_taskbar = true;
    profile.takes_focus = false;
    return profile;
}

// The width comes from the same constant as the full-size frame in task_panel_geometry, so the two
// agree. Unlike the overlay, takes_focus keeps its default here.
WindowProfile task_panel_window_profile(int height) {
    WindowProfile profile;
    profile.label = "taskpanel";
    profile.title = "norv";
    profile.url = std::string(page_url);
    profile.size = {task_panel_width, height};
    profile.placement = WindowPlacement::TaskPanel;
    profile.resizable = false;
    profile.minimizable = false;
    profile.maximizable = false;
    profile.keep_above = true;
    profile.on_all_workspaces = true;
    profile.skip_taskbar = true;
    return profile;
}

// Takes one or more ASCII letters, digits, '-' or '_': "a-b_1" passes, while "a b", "a&b" and an
// empty word fail. The spelled-out ranges keep the answer independent of the locale.
bool is_sheet_word(std::string_view word) {
    return !word.empty() && std::ranges::all_of(word, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// A bad word is dropped, not reported. The action survives only beside an accepted section: "a b"
// with "add" gives an empty request, while "ai" with "a b" keeps just the section.
SettingsSheetRequest settings_sheet_request(std::optional<std::string_view> section,
                                            std::optional<std::string_view> action) {
    SettingsSheetRequest request;
    if (section && is_sheet_word(*section)) request.section = std::string(*section);
    if (request.section && action && is_sheet_word(*action)) request.action = std::string(*action);
    return request;
}

// Section "ai" with action "add" gives page_url followed by "?settings=ai&action=add". Without a
// section the settings parameter is still there, with no value.
std::string settings_page_url(const SettingsSheetRequest& request) {
    // The words hold no character a query needs to escape.
    std::string url = std::string(page_url) + "?settings=" + request.section.value_or("");
    if (request.action) url += "&action=" + *request.action;
    return url;
}

// Gives "settings", "settings:ai" or "settings:ai:add". An action without a section is left out.
std::string settings_sheet_text(const SettingsSheetRequest& request) {
    if (!request.section) return "settings";
    std::string text = "settings:" + *request.section;
    if (request.action) text += ":" + *request.action;
    return text;
}

std::string open_sheet_payload(const SettingsSheetRequest& request) {
    brund::json::Value payload = brund::json::Value::object();
    payload["sheet"] = settings_sheet_text(request);
    return brund::json::dump(payload);
}

LogicalPoint overlay_top_right_position(const LogicalRect& work_area, int width) {
    // In an area too narrow for the overlay and both margins, the left margin wins and the overlay
    // runs past the right edge instead of starting left of the area.
    return {std::max(work_area.x + overlay_margin, work_area.x + work_area.width - width - overlay_margin),
            work_area.y + overlay_margin};
}

int task_panel_height(const std::optional<LogicalRect>& work_area) {
    if (!work_area) return task_panel_fallback_height;
    // Leaves 32 free, but keeps at least 240 where the area has that much: 1000 gives 968, 260
    // gives 240 and 200 gives 200. The result is never taller than the area.
    return std::max(work_area->height - 32, std::min(work_area->height, 240));
}

LogicalRect task_panel_geometry(const LogicalRect& work_area, bool compact) {
    LogicalRect frame;
    if (compact) {
        frame.width = 26;
        frame.height = 40;
        // The compact frame sits flush with the right edge; the full one keeps a gap of 16 unless
        // that would push it past the left edge.
        frame.x = work_area.x + work_area.width - 26;
    } else {
        frame.width = task_panel_width;
        frame.height = task_panel_height(work_area);
        frame.x = std::max(work_area.x, work_area.x + work_area.width - task_panel_width - 16);
    }
    // Centres the frame: a height of 1000 puts the full panel 16 down and the compact one 480. The
    // lower bound matters only for a compact frame in an area under 40 high.
    frame.y = work_area.y + std::max(0, (work_area.height - frame.height) / 2);
    return frame;
}

}  // namespace norv
