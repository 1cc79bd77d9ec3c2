// The window operations behind the pages' window commands. Each call waits
// for the window shell to carry it out on its main thread and gives its
// outcome, so a command goes on only once a window is up; call them from
// the blocking pool, never from the main thread. The GTK shell implements
// it; tests record the calls.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "norv-app/shell/window_profiles.h"

namespace norv {

// The monitor a window is to come up on, as the window-size memory names it.
struct MonitorHint {
    std::string key;  // "{name}:{width}x{height}@{x},{y}"
    LogicalRect work_area;
    friend bool operator==(const MonitorHint&, const MonitorHint&) = default;
};

class CommandWindows {
public:
    virtual ~CommandWindows() = default;

    // The monitor of the window `label`; none when the window-size memory is
    // not part of the shell, the window has no monitor or the query failed.
    virtual std::optional<MonitorHint> placement_hint(std::string_view label) = 0;
    // Shows, raises and focuses "main", creating it when missing.
    virtual std::expected<void, std::string> show_main_window(const std::optional<MonitorHint>& hint) = 0;
    virtual std::expected<void, std::string> show_onboarding_window() = 0;
    // The main window with its settings sheet at `section`.
    virtual std::expected<void, std::string> open_settings_sheet(const std::optional<std::string>& section,
                                                                 const std::optional<MonitorHint>& hint) = 0;
    virtual void hide_window(std::string_view label) = 0;
    virtual void close_window(std::string_view label) = 0;
    // Closes a visible task panel, else shows it expanded and focused.
    virtual std::expected<void, std::string> toggle_task_panel() = 0;
    // Resizes, then places an existing task panel (nothing without one);
    // an expanded panel also takes the focus.
    virtual std::expected<void, std::string> set_task_panel_collapsed(bool collapsed) = 0;
};

}  // namespace norv
