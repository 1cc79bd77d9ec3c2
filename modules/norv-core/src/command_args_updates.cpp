// Arguments of the commands on updates and the release notes.
#include "command_families.h"

namespace norv::command_families {

namespace {

constexpr ArgumentRow rows[] = {
    {"whats_new_media", "version", ArgType::Text},
    {"whats_new_media", "file", ArgType::Text},
};

constexpr std::string_view without_arguments[] = {
    "check_for_updates",
    "download_update",
    "install_update",
    "updater_status",
    "whats_new_from_other_edition",
};

}  // namespace

Family updates() {
    return {rows, without_arguments};
}

}  // namespace norv::command_families
