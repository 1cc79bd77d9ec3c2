// The time texts the database files use, over brund's calendar.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "brund-support/time.h"

namespace norv::storage_detail {

// "%Y%m%d-%H%M%S-%3f" (milliseconds truncated).
std::string format_compact_time(brund::UtcTime time);
// The whole text must be "%Y%m%d-%H%M%S-%3f" with exactly three digits of
// milliseconds.
std::optional<brund::UtcTime> parse_compact_time(std::string_view text);

// A stored time text in any of the forms the readers accept: the database
// form with or without fraction, "T" between date and time, an RFC 3339
// offset or trailing Zs, no seconds, or a bare date.
std::optional<brund::UtcTime> parse_stored_time(std::string_view text);

}  // namespace norv::storage_detail
