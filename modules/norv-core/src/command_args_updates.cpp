// Arguments of the commands on updates and the release notes.
#include "command_families.h"

namespace norv::command_families {

Family updates() {
    static constexpr ArgumentRow rows[] = {
        {"whats_new_media", "version", ArgType::Text},
        {"whats_new_media", "file", ArgType::Text},
    };

    static constexpr std::string_view without_arguments[] = {
        "check_for_updates",
        "download_update",
        "install_update",
        "updater_status",
        "whats_new_from_other_edition",
    };

    return {rows, without_arguments};
}

}  // namespace norv::command_families
