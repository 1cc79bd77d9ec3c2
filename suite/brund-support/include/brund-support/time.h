// UTC instants, their calendar form and their text forms. All functions are
// pure (apart from utc_now) and may be called from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brund {

// An instant in UTC: whole seconds since 1970-01-01T00:00:00Z and the
// nanoseconds within that second. `nanos` is 0..999'999'999 for ordinary
// instants; 1'000'000'000..1'999'999'999 marks a leap second: the instant
// lies in the 61st second (":60") of the minute whose ":59" is `seconds`.
// Ordering by (seconds, nanos) keeps a leap second between :59 and the next
// minute.
struct UtcTime {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;

    friend constexpr auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

// The current wall-clock time (CLOCK_REALTIME).
UtcTime utc_now();

// ---- calendar ---------------------------------------------------------------

// A date and time of day in the proleptic Gregorian calendar, UTC. Year 0 is
// the year before 1; negative years count further back.
struct CivilDateTime {
    std::int64_t year = 1970;
    int month = 1;            // 1..12
    int day = 1;              // 1..days_in_month(year, month)
    int hour = 0;             // 0..23
    int minute = 0;           // 0..59
    int second = 0;           // 0..60; 60 is a leap second
    std::uint32_t nanos = 0;  // 0..999'999'999

    friend constexpr bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

bool is_leap_year(std::int64_t year);

// 28..31; 0 for a month outside 1..12.
int days_in_month(std::int64_t year, int month);

// Days from 1970-01-01 to the given date (negative before it). Absent when
// the date does not exist (month or day out of range) or the count does not
// fit 64 bits. Any 64-bit year is accepted; no step overflows.
std::optional<std::int64_t> days_from_civil(std::int64_t year, int month, int day);

// The calendar date of a day count from 1970-01-01; defined for every value.
struct CivilDate {
    std::int64_t year = 1970;
    int month = 1;
    int day = 1;

    friend constexpr bool operator==(const CivilDate&, const CivilDate&) = default;
};
CivilDate civil_from_days(std::int64_t days);

// The instant of a calendar date and time. Second 60 gives the leap-second
// form of UtcTime (seconds at :59, nanos + 1'000'000'000). Absent when a
// field is out of its range, the date does not exist, or the instant does
// not fit UtcTime.
std::optional<UtcTime> to_utc(const CivilDateTime& civil);

// The calendar form of an instant; defined for every value. A leap-second
// instant gives second 60 (nanos beyond 1'999'999'999 are read as that).
CivilDateTime to_civil(UtcTime time);

// ---- arithmetic ---------------------------------------------------------------
// These fold a leap-second marker into the following second.

// Absent when the result does not fit UtcTime.
std::optional<UtcTime> add_seconds(UtcTime time, std::int64_t seconds);
std::optional<UtcTime> add_nanos(UtcTime time, std::int64_t nanos);

// Milliseconds since 1970-01-01T00:00:00Z, rounded towards minus infinity,
// saturating at the 64-bit limits.
std::int64_t to_unix_millis(UtcTime time);
UtcTime from_unix_millis(std::int64_t millis);

// to - from in milliseconds (rounded towards minus infinity), saturating.
std::int64_t millis_between(UtcTime from, UtcTime to);

// ---- text -----------------------------------------------------------------------

// RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS", then a fraction only when the
// nanoseconds are not 0 (3 digits for whole milliseconds, else 6 for whole
// microseconds, else 9), then "Z". A leap second is written as second 60.
// Years outside 0..9999 get a sign ("+10000-…", "-0001-…").
std::string format_rfc3339(UtcTime time);

// The same text written into `buffer` without allocating; the view points
// into the buffer.
struct Rfc3339Buffer {
    char data[48];  // "+9223372036854775807-12-31T23:59:60.999999999Z" fits
};
std::string_view format_rfc3339(UtcTime time, Rfc3339Buffer& buffer);

// The same without any fraction (truncated): "2025-03-04T10:20:30Z".
std::string format_rfc3339_seconds(UtcTime time);

// The compact form "%Y%m%dT%H%M%SZ" (16 characters for years 0..9999), as
// used in file names: "20261221T101500Z". Years outside 0..9999 as above.
std::string format_basic_seconds(UtcTime time);

// An RFC 3339 date-time with offset, converted to UTC:
// "YYYY-MM-DD" (exactly four, two and two digits), a separator 'T', 't' or
// ' ', "HH:MM:SS" (two digits each), optionally '.' and one or more digits
// (the first nine count, further digits are ignored), then 'Z', 'z' or
// "+HH:MM" / "-HH:MM" (minutes 00..59, less than 24 hours). Nothing else may
// follow or precede. The date must exist; hours 0..23, minutes 0..59,
// seconds 0..60 (60 is a leap second). Absent on any mismatch.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace brund
