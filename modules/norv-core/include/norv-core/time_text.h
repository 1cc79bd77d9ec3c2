// The text form of points in time in the meeting database, and the names
// shown for speaker labels. All functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brund-support/time.h"

namespace norv {

// "YYYY-MM-DD HH:MM:SS.mmm" in UTC, milliseconds truncated and always
// written. Years outside 0..9999 carry a sign.
std::string format_db_timestamp(brund::UtcTime time);

// Reads the stored form, with or without milliseconds and with a space or
// 'T' between date and time, after trimming white space; failing that, an
// RFC 3339 date-time with an offset, converted to UTC. Empty when the text
// has none of these forms.
std::optional<brund::UtcTime> parse_db_timestamp(std::string_view text);

// "Me" for "me", "Others" for "others", "Speaker N" for "others_N", and any
// other label unchanged.
std::string speaker_display_name(std::string_view label);

// N of a label "others_N" (N decimal, optionally with a plus sign, within 64
// bits unsigned); empty for every other label.
std::optional<std::uint64_t> parse_others_index(std::string_view label);

}  // namespace norv
