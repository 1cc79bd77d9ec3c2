// Arguments of the commands on the calendar.
#include "command_families.h"

namespace norv::command_families {

Family calendar() {
    static constexpr ArgumentRow rows[] = {
        {"upcoming_events", "limit", ArgType::Size, optional},
    };

    static constexpr std::string_view without_arguments[] = {
        "calendar_connected",
        "refresh_calendar_feeds",
        "request_calendar_access",
    };

    return {rows, without_arguments};
}

}  // namespace norv::command_families
