// Arguments of the commands on settings, secrets, permissions, onboarding and start at login.
#include "command_families.h"

namespace norv::command_families {

// Each row types one argument, and update_settings takes its whole input as a single argument of
// the type Settings rather than one row per setting. set_secret needs both kind and value, in that
// order. complete_onboarding is the only command here with an argument that may be left out.
Family settings() {
    static constexpr ArgumentRow rows[] = {
        {"complete_onboarding", "startRecording", ArgType::Boolean, optional},
        {"open_privacy_settings", "pane", ArgType::Text},
        {"request_permission", "kind", ArgType::Text},
        {"set_launch_at_login", "enabled", ArgType::Boolean},
        {"set_secret", "kind", ArgType::Text},
        {"set_secret", "value", ArgType::Text},
        {"update_settings", "settings", ArgType::Settings},
    };

    static constexpr std::string_view without_arguments[] = {
        "check_summary_backend", "configure_system_shortcuts", "dismiss_onboarding",
        "get_launch_at_login",   "get_launch_at_login_status", "get_permissions",
        "open_onboarding",       "refresh_ollama_models",
    };

    return {rows, without_arguments};
}

}  // namespace norv::command_families
