// What the tray icon's menu items and a click on the icon do. The tray
// back-ends call these on their own event threads; only the task panel
// toggle moves to a thread of its own.
#pragma once

#include <array>
#include <string_view>

#include "norv-app/shell/app_services.h"

namespace norv {

// The menu item ids, matched byte for byte.
inline constexpr std::string_view tray_item_panel = "panel";
inline constexpr std::string_view tray_item_dashboard = "dashboard";
inline constexpr std::string_view tray_item_task_panel = "task-panel";
inline constexpr std::string_view tray_item_record = "record";
inline constexpr std::string_view tray_item_copy_dictation = "copy-dictation";
inline constexpr std::string_view tray_item_settings = "settings";
inline constexpr std::string_view tray_item_quit = "quit";

// Runs the action of the chosen item; an unknown id does nothing. Window
// failures are dropped, a task panel toggle that cannot start and a failed
// copy of the last dictation are logged.
void on_tray_menu_item(const AppHandle& app, std::string_view id);

// The three flags an activation of the AppIndicator icon carries.
struct TrayActivation {
    std::array<bool, 3> flags{};
};

// The AppIndicator icon was activated: toggles the tray panel only when
// none of the event's flags is set.
void on_tray_activation(const AppHandle& app, const TrayActivation& activation);

}  // namespace norv
