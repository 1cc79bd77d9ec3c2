// Arguments of the commands on dictation.
#include "command_families.h"

namespace norv::command_families {

namespace {

constexpr ArgumentRow rows[] = {
    {"delete_dictation", "id", ArgType::Text},
};

constexpr std::string_view without_arguments[] = {
    "copy_last_dictation",    "delete_all_dictations", "paste_last_dictation", "retry_dictation_injection",
    "show_dictations_folder", "stop_dictation",        "toggle_dictation",
};

}  // namespace

Family dictation() {
    return {rows, without_arguments};
}

}  // namespace norv::command_families
