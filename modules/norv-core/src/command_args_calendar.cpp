// Arguments of the commands on the calendar.
#include "command_families.h"

namespace norv::command_families {

namespace {

constexpr ArgumentRow rows[] = {
    {"upcoming_events", "limit", ArgType::Size, optional},
};

constexpr std::string_view without_arguments[] = {
    "calendar_connected",
    "refresh_calendar_feeds",
    "request_calendar_access",
};

}  // namespace

Family calendar() {
    return {rows, without_arguments};
}

}  // namespace norv::command_families
