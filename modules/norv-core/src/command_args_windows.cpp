// Arguments of the commands on windows, navigation, folders shown in the file
// manager, feedback and diagnostics.
#include "command_families.h"

namespace norv::command_families {

namespace {

constexpr ArgumentRow rows[] = {
    {"open_external", "target", ArgType::text},
    {"open_main_window", "meetingId", ArgType::integer, optional},
    {"open_main_window", "view", ArgType::text, optional},
    {"open_main_window", "dictationId", ArgType::text, optional},
    {"open_settings_window", "section", ArgType::text, optional},
    {"resize_overlay", "label", ArgType::text},
    {"resize_overlay", "width", ArgType::number},
    {"resize_overlay", "height", ArgType::number},
    {"reveal_path", "path", ArgType::text},
    {"send_feedback", "kind", ArgType::text},
    {"send_feedback", "message", ArgType::text},
    {"send_feedback", "email", ArgType::text, optional},
    {"send_feedback", "system", ArgType::text, optional},
    {"send_feedback", "includeLogs", ArgType::boolean},
};

constexpr std::string_view without_arguments[] = {
    "clear_error",      "create_diagnostics_bundle", "get_snapshot", "hide_tray_panel",
    "open_data_folder", "open_log_folder",           "quit_app",
};

}  // namespace

Family windows() {
    return {rows, without_arguments};
}

}  // namespace norv::command_families
