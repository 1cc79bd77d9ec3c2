// Arguments of the commands on windows, navigation, folders shown in the file
// manager, feedback and diagnostics.
#include "command_families.h"

namespace norv::command_families {

// Covers window, folder and feedback commands, where many arguments only refine what is opened.
// open_main_window can be called with none of its three arguments, and open_settings_window
// without a section.
Family windows() {
    // send_feedback mixes both sorts: kind, message and includeLogs are required, while email and
    // system may be absent. resize_overlay needs its label and both dimensions, which are Numbers
    // and so not limited to whole values.
    static constexpr ArgumentRow rows[] = {
        {"open_external", "target", ArgType::Text},
        {"open_main_window", "meetingId", ArgType::Integer, optional},
        {"open_main_window", "view", ArgType::Text, optional},
        {"open_main_window", "dictationId", ArgType::Text, optional},
        {"open_settings_window", "section", ArgType::Text, optional},
        {"resize_overlay", "label", ArgType::Text},
        {"resize_overlay", "width", ArgType::Number},
        {"resize_overlay", "height", ArgType::Number},
        {"reveal_path", "path", ArgType::Text},
        {"send_feedback", "kind", ArgType::Text},
        {"send_feedback", "message", ArgType::Text},
        {"send_feedback", "email", ArgType::Text, optional},
        {"send_feedback", "system", ArgType::Text, optional},
        {"send_feedback", "includeLogs", ArgType::Boolean},
    };

    static constexpr std::string_view without_arguments[] = {
        "clear_error",      "create_diagnostics_bundle", "get_snapshot", "hide_tray_panel",
        "open_data_folder", "open_log_folder",           "quit_app",
    };

    return {rows, without_arguments};
}

}  // namespace norv::command_families
