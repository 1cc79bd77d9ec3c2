/*
 * Converts between instants, kept as seconds since the Unix epoch plus nanoseconds, and Gregorian
 * calendar fields, and writes and reads them as RFC 3339 text. Formatting goes from the instant
 * through civil_time and the civil_from_days functions to digits; parsing goes back through to_utc
 * and days_from_civil. A leap second is stored as second 59 with 1'000'000'000 added to the
 * nanoseconds, and both directions must keep to that. Sums and differences use a 128-bit
 * nanosecond total instead, where the marker simply runs into the next second. Sums that leave the
 * 64-bit range give nullopt, and millisecond counts are clamped.
 */
#include "brund-support/time.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ascii.h"

namespace brund {

namespace {

using i128 = __int128;

constexpr std::int64_t seconds_per_day = 86'400;
constexpr std::int64_t nanos_per_second = 1'000'000'000;
// Nanoseconds from this value up mark a leap second: second 59 with 1'500'000'000 means 60.5.
constexpr std::uint32_t leap_marker = 1'000'000'000;
constexpr std::uint32_t max_leap_nanos = 1'999'999'999;
constexpr i128 i64_min = std::numeric_limits<std::int64_t>::min();
constexpr i128 i64_max = std::numeric_limits<std::int64_t>::max();

// C++ division rounds toward zero, which would put times just before the epoch into the wrong
// unit. This rounds down, so -1 divided by 1'000'000 is -1, not 0.
constexpr i128 floor_div(i128 a, i128 b) {
    i128 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

constexpr bool fits_i64(i128 v) {
    return v >= i64_min && v <= i64_max;
}

std::int64_t saturate(i128 v) {
    if (v < i64_min) {
        return std::numeric_limits<std::int64_t>::min();
    }
    if (v > i64_max) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(v);
}

// Total nanoseconds since the epoch; a leap marker counts into the next
// second. 128 bits hold every UtcTime.
i128 total_nanos(UtcTime t) {
    return static_cast<i128>(t.seconds) * nanos_per_second + t.nanos;
}

std::optional<UtcTime> from_total_nanos(i128 total) {
    // Rounding down keeps the remainder between 0 and 999'999'999 for negative totals too: -1
    // becomes second -1 with 999'999'999 nanoseconds. The result therefore never carries a leap
    // marker.
    i128 seconds = floor_div(total, nanos_per_second);
    if (!fits_i64(seconds)) {
        return std::nullopt;
    }
    return UtcTime{static_cast<std::int64_t>(seconds),
                   static_cast<std::uint32_t>(total - seconds * nanos_per_second)};
}

// Years outside 0 to 9999 get a sign, so they can't be mistaken for four-digit ones: 12345 gives
// "+12345" and -5 gives "-0005".
void append_year(std::string& out, std::int64_t year) {
    if (year >= 0 && year <= 9999) {
        fmt::format_to(std::back_inserter(out), "{:04}", year);
    } else if (year > 9999) {
        fmt::format_to(std::back_inserter(out), "+{}", year);
    } else {
        // Through 128 bits so that the most negative year has a magnitude.
        fmt::format_to(std::back_inserter(out), "-{:04}",
                       static_cast<std::uint64_t>(-static_cast<i128>(year)));
    }
}

enum class Fraction { None, AsNeeded };

// Built at compile time. The two digits of n stand at 2n and 2n + 1, so 42 is found at 84 and 85.
constexpr auto digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// The last `width` decimal digits of `value`, two at a time.
char* put_digits(char* at, std::uint64_t value, int width) {
    // Fills from the right; an odd width leaves one leading digit for the end. 123 in width 5
    // writes "23", then "01", then "0", giving "00123".
    int i = width;
    for (; i >= 2; i -= 2) {
        std::memcpy(at + i - 2, &digit_pairs[2 * (value % 100)], 2);
        value /= 100;
    }
    if (i == 1) at[0] = static_cast<char>('0' + value % 10);
    return at + width;
}

// Two digits of a value below 100.
char* put_two_digits(char* at, std::uint32_t value) {
    std::memcpy(at, &digit_pairs[2 * value], 2);
    return at + 2;
}

// to_civil, inlined where timestamps are formatted.
CivilDateTime civil_time(UtcTime time);

// Digits by hand: timestamps fill every snapshot, so no formatting library
// and no allocation here.
std::string_view format_extended(UtcTime time, Fraction fraction, Rfc3339Buffer& buffer) {
    CivilDateTime c = civil_time(time);
    char* at = buffer.data;
    if (c.year >= 0 && c.year <= 9999) {
        const auto year = static_cast<std::uint32_t>(c.year);
        at = put_two_digits(at, year / 100);
        at = put_two_digits(at, year % 100);
    } else {
        *at++ = c.year > 9999 ? '+' : '-';
        // Through 128 bits so that the most negative year has a magnitude.
        auto magnitude =
            static_cast<std::uint64_t>(c.year > 0 ? static_cast<i128>(c.year) : -static_cast<i128>(c.year));
        // Twenty digits hold any unsigned 64-bit number, so the conversion can't run out of room
        // and its error code is ignored.
        char digits[20];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude);
        (void)ec;
        const auto length = static_cast<int>(end - digits);
        // Pads short negative years with zeros, so -44 is written "-0044".
        if (length < 4) at = put_digits(at, 0, 4 - length);
        at = std::copy(digits, end, at);
    }
    const auto two = [&](int value, char after) {
        at = put_two_digits(at, static_cast<std::uint32_t>(value));
        *at++ = after;
    };
    *at++ = '-';
    two(c.month, '-');
    two(c.day, 'T');
    two(c.hour, ':');
    two(c.minute, ':');
    at = put_two_digits(at, static_cast<std::uint32_t>(c.second));
    // The fraction takes 3, 6 or 9 digits, the fewest of these that lose nothing. Zeros inside a
    // group stay: 120'000'000 gives ".120" and 5'000 gives ".000005".
    if (fraction == Fraction::AsNeeded && c.nanos != 0) {
        *at++ = '.';
        const std::uint32_t nanos = c.nanos;
        if (nanos % 1'000'000 == 0) {
            const std::uint32_t millis = nanos / 1'000'000;
            *at++ = static_cast<char>('0' + millis / 100);
            at = put_two_digits(at, millis % 100);
        } else if (nanos % 1'000 == 0) {
            const std::uint32_t micros = nanos / 1'000;
            at = put_two_digits(at, micros / 10'000);
            at = put_two_digits(at, micros / 100 % 100);
            at = put_two_digits(at, micros % 100);
        } else {
            *at++ = static_cast<char>('0' + nanos / 100'000'000);
            // An odd count of nine digits leaves one to write alone before the pairs: 123'456'789
            // goes out as 1, 23, 45, 67, 89.
            const std::uint32_t rest = nanos % 100'000'000;
            at = put_two_digits(at, rest / 1'000'000);
            at = put_two_digits(at, rest / 10'000 % 100);
            at = put_two_digits(at, rest / 100 % 100);
            at = put_two_digits(at, rest % 100);
        }
    }
    *at++ = 'Z';
    // The view points into the caller's buffer and holds only until that buffer is reused or
    // destroyed.
    return {buffer.data, static_cast<std::size_t>(at - buffer.data)};
}

// Reads exactly `count` digits at `pos`.
std::optional<int> read_digits(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        // Signs and spaces are refused as well, so "+1" is not a two-digit number here.
        if (!is_digit(text[i])) {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

UtcTime utc_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return UtcTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

bool is_leap_year(std::int64_t year) {
    // 2000 is a leap year and 1900 is not. Only remainders of zero are tested, so negative years
    // work too.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(std::int64_t year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        // Zero days for an unknown month makes days_from_civil refuse every day in it, before the
        // month is used in its arithmetic.
        return 0;
    }
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

std::optional<std::int64_t> days_from_civil(std::int64_t year, int month, int day) {
    if (day < 1 || day > days_in_month(year, month)) {
        return std::nullopt;
    }
    // Counting from March makes the leap day the last of the year.
    if (year >= 0 && year < 10'000) {
        // The years timestamps nearly always fall in: 64-bit steps, where
        // 128-bit division is a library call.
        const std::int64_t y = year - (month <= 2 ? 1 : 0);
        // January and February of year 0 belong to the March-based year -1. Subtracting 399 first
        // makes the truncating division round down, giving era -1 and year 399 within it.
        const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
        const std::int64_t year_of_era = y - era * 400;
        // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31,
        // 61, 92 and so on.
        const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
        const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
        // An era of 400 years has 146'097 days, and 719'468 days lie between 0000-03-01 and the
        // epoch. For 1970-01-01 the era is 4 and the day of the era 135'080, which sum to 719'468
        // and give 0.
        return era * 146'097 + day_of_era - 719'468;
    }
    // The same steps as above in 128 bits, since a year near the 64-bit limits overflows once it
    // is turned into days.
    i128 y = static_cast<i128>(year) - (month <= 2 ? 1 : 0);
    i128 era = floor_div(y, 400);
    i128 year_of_era = y - era * 400;
    i128 day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    i128 day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    i128 days = era * 146'097 + day_of_era - 719'468;
    if (!fits_i64(days)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(days);
}

namespace {

template <class I>
constexpr I floor_div_by(I a, I b) {
    I q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// I is 64 bits wide for the days of every ordinary date (the common path of
// timestamps), 128 bits near the ends of the range.
template <class I>
CivilDate civil_from_days_as(std::int64_t days) {
    I z = static_cast<I>(days) + 719'468;
    I era = floor_div_by<I>(z, 146'097);
    I day_of_era = z - era * 146'097;
    // Takes out the leap days before dividing by 365. The last term matters on the final day of an
    // era, 146'096: 146'096 - 100 + 4 - 1 is 145'999, which gives year 399; without it the result
    // would be 400.
    I year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    I day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Inverts the month formula of days_from_civil. Day 306 gives 1532 / 153 = 10, which is
    // January.
    I month_from_march = (5 * day_of_year + 2) / 153;
    int day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    int month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    // January and February end the March-based year, so their calendar year is one higher.
    I year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    // |days| / 365 always fits 64 bits.
    return CivilDate{static_cast<std::int64_t>(year), month, day};
}

// Years 0 to 9999, where timestamps nearly always fall, in 32 bits with
// multiplications and shifts only (Neri and Schneider's Euclidean affine
// form): the rata die is shifted by 82 eras of 400 years so that every step
// works on unsigned values.
constexpr std::int64_t first_day_of_year_0 = -719'528;
// The first day past the range, so comparisons with it are strict.
constexpr std::int64_t first_day_of_year_10000 = 2'932'897;

CivilDate civil_from_days_narrow(std::int64_t days) {
    constexpr std::uint32_t eras = 82;
    constexpr std::uint32_t shift = 719'468 + 146'097 * eras;
    // Within the range of years 0 to 9999 this is positive and below 16 million, so 4 * n + 3 fits
    // 32 bits. Callers must check the range first.
    const auto n = static_cast<std::uint32_t>(days + shift);
    const std::uint32_t n1 = 4 * n + 3;
    const std::uint32_t century = n1 / 146'097;
    const std::uint32_t day_of_century = n1 % 146'097 / 4;
    // 2'939'745 is 2^32 / 1461 rounded up, 1461 being the days of four years. The high half of the
    // product is thus the quotient, the year of the century, and the low half carries the
    // remainder, from which the day of the year is taken.
    const std::uint64_t p2 = std::uint64_t{2'939'745} * (4 * day_of_century + 3);
    const auto year_of_century = static_cast<std::uint32_t>(p2 >> 32);
    const auto day_of_year = static_cast<std::uint32_t>(p2) / 2'939'745 / 4;  // from March 1st
    // One multiplication yields both month and day. Day 306 gives 853'059: the high part is 13,
    // January, and the low part 1'091 is less than 2141, so the day is the first.
    const std::uint32_t n3 = 2141 * day_of_year + 197'913;
    const std::uint32_t month = n3 >> 16;  // 3 for March to 14 for February
    const std::uint32_t day = (n3 & 0xFFFF) / 2141;
    // March to December have 306 days together.
    const bool next_year = day_of_year >= 306;  // January or February
    const auto year =
        static_cast<std::int64_t>(100 * century + year_of_century) - 400 * eras + (next_year ? 1 : 0);
    return CivilDate{year, static_cast<int>(next_year ? month - 12 : month), static_cast<int>(day + 1)};
}

}  // namespace

CivilDate civil_from_days(std::int64_t days) {
    if (days >= first_day_of_year_0 && days < first_day_of_year_10000) return civil_from_days_narrow(days);
    // Far enough from the 64-bit limits that adding 719'468 can't overflow. Days taken from a
    // UtcTime stay well inside it, as they are seconds divided by 86'400.
    constexpr std::int64_t narrow_limit = std::int64_t{1} << 60;
    if (days > -narrow_limit && days < narrow_limit) return civil_from_days_as<std::int64_t>(days);
    return civil_from_days_as<i128>(days);
}

std::optional<UtcTime> to_utc(const CivilDateTime& c) {
    // Second 60 is accepted in any minute. Nanoseconds of a whole second or more are refused,
    // because they would be read back as a leap marker.
    if (c.hour < 0 || c.hour > 23 || c.minute < 0 || c.minute > 59 || c.second < 0 || c.second > 60 ||
        c.nanos >= leap_marker) {
        return std::nullopt;
    }
    auto days = days_from_civil(c.year, c.month, c.day);
    if (!days) {
        return std::nullopt;
    }
    bool leap = c.second == 60;
    // In 128 bits, since a day count that fits 64 bits may not do so once multiplied by 86'400.
    i128 seconds =
        static_cast<i128>(*days) * seconds_per_day + c.hour * 3600 + c.minute * 60 + (leap ? 59 : c.second);
    if (!fits_i64(seconds)) {
        return std::nullopt;
    }
    // 23:59:60.5 is stored as second 59 with 1'500'000'000 nanoseconds, which civil_time turns
    // back into second 60.
    return UtcTime{static_cast<std::int64_t>(seconds), leap ? c.nanos + leap_marker : c.nanos};
}

namespace {

[[gnu::always_inline]] inline CivilDateTime civil_time(UtcTime time) {
    CivilDate date;
    int second_of_day = 0;
    constexpr std::int64_t first_second = first_day_of_year_0 * seconds_per_day;
    constexpr std::int64_t end_second = first_day_of_year_10000 * seconds_per_day;
    if (time.seconds >= first_second && time.seconds < end_second) {
        // Counted from the start of year 0, so that unsigned steps suffice.
        const auto since = static_cast<std::uint64_t>(time.seconds - first_second);
        const std::uint64_t day = since / seconds_per_day;
        second_of_day = static_cast<int>(since - day * seconds_per_day);
        date = civil_from_days_narrow(static_cast<std::int64_t>(day) + first_day_of_year_0);
    } else {
        // Rounded down, so second -1 falls on day -1, at 23:59:59.
        std::int64_t days = floor_div_by<std::int64_t>(time.seconds, seconds_per_day);
        // The remainder taken directly: days × 86400 leaves 64 bits at the ends.
        second_of_day =
            static_cast<int>((time.seconds % seconds_per_day + seconds_per_day) % seconds_per_day);
        date = civil_from_days(days);
    }
    const auto second = static_cast<std::uint32_t>(second_of_day);  // 0..86399
    CivilDateTime c{date.year,
                    date.month,
                    date.day,
                    static_cast<int>(second / 3600),
                    static_cast<int>(second / 60 % 60),
                    static_cast<int>(second % 60),
                    time.nanos};
    // Second 60 replaces the stored 59. The cap keeps the nanoseconds below one second even if the
    // stored value exceeds the marker's range.
    if (time.nanos >= leap_marker) {
        c.second = 60;
        c.nanos = (time.nanos > max_leap_nanos ? max_leap_nanos : time.nanos) - leap_marker;
    }
    return c;
}

}  // namespace

CivilDateTime to_civil(UtcTime time) {
    return civil_time(time);
}

// Adding nothing still normalises: a leap second at 59 with 1'500'000'000 comes back as the next
// second with 500'000'000.
std::optional<UtcTime> add_seconds(UtcTime time, std::int64_t seconds) {
    return from_total_nanos(total_nanos(time) + static_cast<i128>(seconds) * nanos_per_second);
}

std::optional<UtcTime> add_nanos(UtcTime time, std::int64_t nanos) {
    return from_total_nanos(total_nanos(time) + nanos);
}

std::int64_t to_unix_millis(UtcTime time) {
    // One nanosecond before the epoch is millisecond -1, not 0. Seconds near the 64-bit limits
    // don't fit once counted in milliseconds, hence the clamping.
    return saturate(floor_div(total_nanos(time), 1'000'000));
}

UtcTime from_unix_millis(std::int64_t millis) {
    // Every millisecond count is a representable instant.
    return *from_total_nanos(static_cast<i128>(millis) * 1'000'000);
}

// Negative when `to` is the earlier one, and rounded down: one nanosecond forward is 0, one
// nanosecond back is -1.
std::int64_t millis_between(UtcTime from, UtcTime to) {
    return saturate(floor_div(total_nanos(to) - total_nanos(from), 1'000'000));
}

std::string_view format_rfc3339(UtcTime time, Rfc3339Buffer& buffer) {
    return format_extended(time, Fraction::AsNeeded, buffer);
}

std::string format_rfc3339(UtcTime time) {
    Rfc3339Buffer buffer;
    // Copied into a string because the view refers to the local buffer.
    return std::string(format_rfc3339(time, buffer));
}

// The fraction is cut off, not rounded: 12:00:00.999 is written as 12:00:00Z.
std::string format_rfc3339_seconds(UtcTime time) {
    Rfc3339Buffer buffer;
    return std::string(format_extended(time, Fraction::None, buffer));
}

// Writes the epoch as "19700101T000000Z"; fractions are dropped here too.
std::string format_basic_seconds(UtcTime time) {
    CivilDateTime c = to_civil(time);
    std::string out;
    append_year(out, c.year);
    fmt::format_to(std::back_inserter(out), "{:02}{:02}T{:02}{:02}{:02}Z", c.month, c.day, c.hour, c.minute,
                   c.second);
    return out;
}

std::optional<UtcTime> parse_rfc3339(std::string_view text) {
    // Fixed layout up to the seconds: "YYYY-MM-DDTHH:MM:SS".
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    char separator = text[10];
    if (separator != 'T' && separator != 't' && separator != ' ') {
        return std::nullopt;
    }
    auto year = read_digits(text, 0, 4);
    auto month = read_digits(text, 5, 2);
    auto day = read_digits(text, 8, 2);
    auto hour = read_digits(text, 11, 2);
    auto minute = read_digits(text, 14, 2);
    auto second = read_digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) {
        return std::nullopt;
    }

    std::size_t pos = 19;
    std::uint32_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t first = pos;
        // The scale reaches 0 after nine digits, so further digits are read but add nothing. ".25"
        // gives 200'000'000 + 50'000'000.
        std::uint32_t scale = 100'000'000;
        while (pos < text.size() && is_digit(text[pos])) {
            nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A point must be followed by at least one digit.
        if (pos == first) {
            return std::nullopt;
        }
    }

    // Without "Z" or an offset the instant is unknown, so a bare local time is refused.
    if (pos >= text.size()) {
        return std::nullopt;
    }
    std::int64_t offset_seconds = 0;
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        int sign = text[pos] == '-' ? -1 : 1;
        auto offset_hours = read_digits(text, pos + 1, 2);
        auto offset_minutes = read_digits(text, pos + 4, 2);
        // Both reads must be tested before the colon: the minutes reach to pos + 5, so their
        // success shows that pos + 3 lies inside the text.
        if (!offset_hours || !offset_minutes || text[pos + 3] != ':' || *offset_hours > 23 ||
            *offset_minutes > 59) {
            return std::nullopt;
        }
        // Later subtracted from the local time, so 14:00+02:00 becomes 12:00Z.
        offset_seconds = sign * (*offset_hours * 3600 + *offset_minutes * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Nothing may follow the zone, not even a space.
    if (pos != text.size()) {
        return std::nullopt;
    }

    // Days such as February 30 are refused here. Offsets are whole minutes, so a leap second still
    // stands at second 59 after the shift.
    auto local = to_utc(CivilDateTime{*year, *month, *day, *hour, *minute, *second, nanos});
    if (!local) {
        return std::nullopt;
    }
    // A four-digit year keeps this far from the 64-bit limits.
    return UtcTime{local->seconds - offset_seconds, local->nanos};
}

}  // namespace brund
