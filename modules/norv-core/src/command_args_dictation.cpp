// Arguments of the commands on dictation.
#include "command_families.h"

namespace norv::command_families {

// Returns spans over two function-local static tables, so they stay valid after the call. Only
// delete_dictation takes an argument, a text id; the other seven commands are listed by name
// alone.
Family dictation() {
    static constexpr ArgumentRow rows[] = {
        {"delete_dictation", "id", ArgType::Text},
    };

    static constexpr std::string_view without_arguments[] = {
        "copy_last_dictation",       "delete_all_dictations",  "paste_last_dictation",
        "retry_dictation_injection", "show_dictations_folder", "stop_dictation",
        "toggle_dictation",
    };

    return {rows, without_arguments};
}

}  // namespace norv::command_families
