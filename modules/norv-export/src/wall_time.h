// The calendar date and time of day an export prints for an instant.
#pragma once

#include <ctime>
#include <optional>

#include "brund-support/time.h"
#include "norv-export/markdown.h"

namespace norv {

struct WallTime {
    std::int64_t year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
};

// In the style's fixed offset, else the computer's zone with the offset in
// force at that instant; UTC when the zone cannot be read.
inline WallTime wall_time(brund::UtcTime time, const ExportDateStyle& style) {
    if (style.utc_offset_seconds) {
        const auto shifted = brund::add_seconds(time, *style.utc_offset_seconds).value_or(time);
        const brund::CivilDateTime civil = brund::to_civil(shifted);
        return {civil.year, civil.month, civil.day, civil.hour, civil.minute};
    }
    // localtime_r reads the zone without changing any process state.
    const auto seconds = static_cast<std::time_t>(time.seconds);
    std::tm local{};
    if (static_cast<std::int64_t>(seconds) == time.seconds && localtime_r(&seconds, &local) != nullptr)
        return {local.tm_year + std::int64_t{1900}, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min};
    const brund::CivilDateTime civil = brund::to_civil(time);
    return {civil.year, civil.month, civil.day, civil.hour, civil.minute};
}

}  // namespace norv
