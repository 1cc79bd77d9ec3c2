// Arguments of the commands on the phone companion.
#include "command_families.h"

namespace norv::command_families {

Family companion() {
    static constexpr ArgumentRow rows[] = {
        {"companion_revoke", "id", ArgType::Text},
    };

    static constexpr std::string_view without_arguments[] = {
        "companion_start_pairing",
        "companion_status",
    };

    return {rows, without_arguments};
}

}  // namespace norv::command_families
