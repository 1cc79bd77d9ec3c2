/*
 * Checks conversions between UTC instants, RFC 3339 text, calendar fields, day numbers and Unix
 * milliseconds. An instant is a count of seconds plus nanoseconds that run forward from it, also
 * before 1970. A leap second has no count of its own: it is the second before it with nanoseconds
 * of 1'000'000'000 or more. Parameterized tables give exact values and refusals, and loops then
 * check round trips and agreement with the system calendar. The ends of the 64-bit range recur
 * throughout, since results that do not fit must be refused or saturate.
 */
#include "brund-support/time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "brund-test/case_name.h"

namespace {

using brund::CivilDateTime;
using brund::UtcTime;

constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();

// 2025-03-04T10:20:30Z
constexpr std::int64_t march_4 = 1'741'083'630;
// 2016-12-31T23:59:59Z, the second before a real leap second
constexpr std::int64_t before_leap = 1'483'228'799;

struct FormatCase {
    UtcTime time;
    std::string_view full;
    std::string_view whole_seconds;
    std::string_view basic;
};
// GoogleTest finds this overload through the type's namespace and uses it to print the parameter.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.full;
}

class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, WritesEachForm) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(brund::format_rfc3339(c.time), c.full);
    EXPECT_EQ(brund::format_rfc3339_seconds(c.time), c.whole_seconds);
    EXPECT_EQ(brund::format_basic_seconds(c.time), c.basic);
}

// The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 120'000'000 gives ".120"
// and 5'000 gives ".000005". The two shorter forms drop it without rounding, so 999'999'999 does
// not move the second. Years above 9999 get a plus sign, and negative ones a minus sign and at
// least four digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTest,
    testing::Values(
        FormatCase{{march_4, 0}, "2025-03-04T10:20:30Z", "2025-03-04T10:20:30Z", "20250304T102030Z"},
        FormatCase{
            {march_4, 120'000'000}, "2025-03-04T10:20:30.120Z", "2025-03-04T10:20:30Z", "20250304T102030Z"},
        FormatCase{
            {march_4, 7'000'000}, "2025-03-04T10:20:30.007Z", "2025-03-04T10:20:30Z", "20250304T102030Z"},
        FormatCase{
            {march_4, 5'000}, "2025-03-04T10:20:30.000005Z", "2025-03-04T10:20:30Z", "20250304T102030Z"},
        FormatCase{
            {march_4, 1'001'000}, "2025-03-04T10:20:30.001001Z", "2025-03-04T10:20:30Z", "20250304T102030Z"},
        FormatCase{
            {march_4, 1}, "2025-03-04T10:20:30.000000001Z", "2025-03-04T10:20:30Z", "20250304T102030Z"},
        FormatCase{{march_4, 999'999'999},
                   "2025-03-04T10:20:30.999999999Z",
                   "2025-03-04T10:20:30Z",
                   "20250304T102030Z"},
        FormatCase{
            {before_leap, 1'000'000'000}, "2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z", "20161231T235960Z"},
        FormatCase{{before_leap, 1'500'000'000},
                   "2016-12-31T23:59:60.500Z",
                   "2016-12-31T23:59:60Z",
                   "20161231T235960Z"},
        FormatCase{{0, 0}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", "19700101T000000Z"},
        FormatCase{{-1, 999'000'000}, "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59Z", "19691231T235959Z"},
        FormatCase{{-62'167'219'200, 0}, "0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", "00000101T000000Z"},
        FormatCase{{253'402'300'799, 0}, "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z", "99991231T235959Z"},
        FormatCase{
            {253'402'300'800, 0}, "+10000-01-01T00:00:00Z", "+10000-01-01T00:00:00Z", "+100000101T000000Z"},
        FormatCase{
            {-62'167'219'201, 0}, "-0001-12-31T23:59:59Z", "-0001-12-31T23:59:59Z", "-00011231T235959Z"}),
    brund::test::CaseName());

// The years here need more than 32 bits, and the steps in between must not overflow at either end
// of the range.
TEST(Time, FormatsTheExtremeInstants) {
    EXPECT_EQ(brund::format_rfc3339({i64_max, 999'999'999}), "+292277026596-12-04T15:30:07.999999999Z");
    EXPECT_EQ(brund::format_rfc3339({i64_min, 0}), "-292277022657-01-27T08:29:52Z");
}

// An empty expected value means that the text must be refused.
struct ParseCase {
    std::string_view text;
    std::optional<UtcTime> expected;
};
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsOrRefuses) {
    EXPECT_EQ(brund::parse_rfc3339(GetParam().text), GetParam().expected);
}

constexpr std::int64_t jan_31 = 1'738'332'309;  // 2025-01-31T14:05:09Z

// The offset is subtracted to reach UTC: "+02:00" gives jan_31 - 7200 and "-01:30" gives jan_31 +
// 5400. Digits after the ninth are cut, not rounded, so ".1234567899999" ends in 789. The leap
// second at 00:59:60.25 with offset +01:00 is 23:59:60.25 in UTC, held as before_leap with
// 1'250'000'000. An offset may carry the instant outside the years 0 to 9999 that the text itself
// can write.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseTest,
    testing::Values(ParseCase{"2025-01-31T14:05:09Z", UtcTime{jan_31, 0}},
                    ParseCase{"2025-01-31t14:05:09z", UtcTime{jan_31, 0}},
                    ParseCase{"2025-01-31 14:05:09.5+02:00", UtcTime{jan_31 - 7200, 500'000'000}},
                    ParseCase{"2025-01-31t14:05:09-01:30", UtcTime{jan_31 + 5400, 0}},
                    ParseCase{"2025-01-31T14:05:09-00:00", UtcTime{jan_31, 0}},
                    ParseCase{"2025-01-31T14:05:09+23:59", UtcTime{jan_31 - 86'340, 0}},
                    ParseCase{"2025-01-31T14:05:09.000000001Z", UtcTime{jan_31, 1}},
                    ParseCase{"2025-01-31T14:05:09.1234567899999Z", UtcTime{jan_31, 123'456'789}},
                    ParseCase{"2016-12-31T23:59:60Z", UtcTime{before_leap, 1'000'000'000}},
                    ParseCase{"2017-01-01T00:59:60.25+01:00", UtcTime{before_leap, 1'250'000'000}},
                    ParseCase{"2024-02-29T12:00:00Z", UtcTime{1'709'208'000, 0}},
                    ParseCase{"0000-01-01T00:00:00Z", UtcTime{-62'167'219'200, 0}},
                    ParseCase{"0000-01-01T00:00:00+01:00", UtcTime{-62'167'222'800, 0}},
                    ParseCase{"9999-12-31T23:59:59-23:59", UtcTime{253'402'300'799 + 86'340, 0}}),
    brund::test::CaseName());

// The whole text must match: surrounding spaces, a missing offset, a point without digits and
// fields with too few digits are all refused. Many rows lie one step past a limit, such as second
// 61, offset +24:00 or February 29 in a year that is not a leap year.
INSTANTIATE_TEST_SUITE_P(
    Refused, ParseTest,
    testing::Values(
        ParseCase{"", std::nullopt}, ParseCase{"2025-01-31", std::nullopt}, ParseCase{"now", std::nullopt},
        ParseCase{"2025-01-31T14:05:09", std::nullopt}, ParseCase{"2025-01-31 14:05:09.123", std::nullopt},
        ParseCase{" 2025-01-31T14:05:09Z", std::nullopt}, ParseCase{"2025-01-31T14:05:09Z ", std::nullopt},
        ParseCase{"2025-01-31T14:05:09ZZ", std::nullopt}, ParseCase{"2025-01-31X14:05:09Z", std::nullopt},
        ParseCase{"2025-01-31T14:05:09.Z", std::nullopt}, ParseCase{"2025-01-31T14:05:9Z", std::nullopt},
        ParseCase{"2025-1-31T14:05:09Z", std::nullopt}, ParseCase{"25-01-31T14:05:09Z", std::nullopt},
        ParseCase{"+2025-01-31T14:05:09Z", std::nullopt},
        ParseCase{"2025-01-31T14:05:09+24:00", std::nullopt},
        ParseCase{"2025-01-31T14:05:09+02:60", std::nullopt},
        ParseCase{"2025-01-31T14:05:09+0200", std::nullopt},
        ParseCase{"2025-01-31T14:05:09+02", std::nullopt},
        ParseCase{"2025-01-31T14:05:09+02:00:00", std::nullopt},
        ParseCase{"2025-02-29T14:05:09Z", std::nullopt}, ParseCase{"2025-04-31T14:05:09Z", std::nullopt},
        ParseCase{"2025-00-10T14:05:09Z", std::nullopt}, ParseCase{"2025-13-10T14:05:09Z", std::nullopt},
        ParseCase{"2025-01-00T14:05:09Z", std::nullopt}, ParseCase{"2025-01-31T24:00:00Z", std::nullopt},
        ParseCase{"2025-01-31T14:60:09Z", std::nullopt}, ParseCase{"2025-01-31T14:05:61Z", std::nullopt},
        ParseCase{"2025-01-31T14:05:09\xef\xbc\xba", std::nullopt}),
    brund::test::CaseName());

// Limited to the years 0 to 9999, because the parser refuses a signed year such as the formatter
// writes outside them. The before_leap row shows that a leap second survives with its full
// fraction.
TEST(Time, FormattedTextReadsBack) {
    const UtcTime times[] = {{march_4, 0},
                             {march_4, 120'000'000},
                             {march_4, 5'000},
                             {march_4, 1},
                             {before_leap, 1'999'999'999},
                             {-62'167'219'200, 0},
                             {253'402'300'799, 999'999'999}};
    for (UtcTime t : times) {
        std::string text = brund::format_rfc3339(t);
        EXPECT_EQ(brund::parse_rfc3339(text), t) << text;
    }
}

TEST(Time, CalendarFormRoundTripsAcrossTheWholeRange) {
    const std::int64_t seconds[] = {
        i64_min,         i64_min + 1, -62'167'219'201, -1, 0, 1, 951'782'400 /* 2000-02-29 */,
        253'402'300'800, i64_max - 1, i64_max};
    for (std::int64_t s : seconds) {
        // Nanoseconds other than zero show that the fraction is carried through as well.
        UtcTime t{s, 123};
        CivilDateTime c = brund::to_civil(t);
        EXPECT_EQ(brund::to_utc(c), t) << s;
        // Division truncates toward zero, so a negative remainder takes one more day off to round
        // down. For s = -1 the quotient is 0 and the remainder -1, which gives day -1, 1969-12-31.
        std::int64_t days = s / 86'400 - (s % 86'400 < 0 ? 1 : 0);
        EXPECT_EQ(brund::days_from_civil(c.year, c.month, c.day), days) << s;
    }
    // Every day of four centuries: catches an off-by-one at any month, leap
    // day or century boundary.
    std::int64_t start = *brund::days_from_civil(1899, 1, 1);
    // 146'097 days are one full 400-year cycle of the calendar. Starting in 1899, the loop passes
    // 1900, 2100 and 2200, which have no February 29, and 2000, which has one.
    for (std::int64_t d = start; d < start + 146'097 + 366; ++d) {
        brund::CivilDate date = brund::civil_from_days(d);
        // ASSERT ends the test at the first bad day instead of reporting every later one too.
        ASSERT_GE(date.day, 1);
        ASSERT_LE(date.day, brund::days_in_month(date.year, date.month));
        ASSERT_EQ(brund::days_from_civil(date.year, date.month, date.day), d)
            << date.year << '-' << date.month;
    }
}

// Years 0 to 9999 take a shorter path than the rest of the range: every day
// of it, and of the years on either side, is a real date that counts back to
// its day number.
TEST(Time, CalendarFormOfEveryDayOfFourDigitYears) {
    // The end is exclusive, so the days run from the start of year -1 to the end of year 10'000,
    // one year beyond four digits on each side.
    const std::int64_t first = *brund::days_from_civil(-1, 1, 1);
    const std::int64_t end = *brund::days_from_civil(10'001, 1, 1);
    for (std::int64_t d = first; d < end; ++d) {
        const brund::CivilDate date = brund::civil_from_days(d);
        // The month is checked first, so days_in_month is never called with one outside 1 to 12.
        ASSERT_TRUE(date.month >= 1 && date.month <= 12 && date.day >= 1 &&
                    date.day <= brund::days_in_month(date.year, date.month))
            << d;
        ASSERT_EQ(brund::days_from_civil(date.year, date.month, date.day), d) << d;
    }
    // The last second before and the first second of year 0, then the last second of year 9999 and
    // the first after it.
    for (const std::int64_t s : {-62'167'219'201, -62'167'219'200, 253'402'300'799, 253'402'300'800}) {
        const UtcTime t{s, 5};
        EXPECT_EQ(brund::to_utc(brund::to_civil(t)), t) << s;
    }
}

TEST(Time, CalendarMatchesTheSystemCalendar) {
    // The step is 37 seconds short of 37 days, so the time of day shifts along with the date. The
    // range runs from the 1840s to the 2220s.
    for (std::int64_t s = -4'000'000'000; s < 8'000'000'000; s += 86'399 * 37) {
        std::time_t t = static_cast<std::time_t>(s);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        CivilDateTime c = brund::to_civil({s, 0});
        // A tm counts years from 1900 and months from 0, hence the two additions.
        ASSERT_EQ(c, (CivilDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                    tm.tm_sec, 0}))
            << s;
    }
}

struct DateCase {
    std::int64_t year;
    int month;
    int day;
    std::optional<std::int64_t> days;
};
void PrintTo(const DateCase& c, std::ostream* os) {
    *os << c.year << '-' << c.month << '-' << c.day;
}

class DaysFromCivilTest : public testing::TestWithParam<DateCase> {};

TEST_P(DaysFromCivilTest, CountsOrRefuses) {
    const DateCase& c = GetParam();
    EXPECT_EQ(brund::days_from_civil(c.year, c.month, c.day), c.days);
}

// Day 0 is 1970-01-01. The last two rows find the upper limit: the end of year
// 25'252'734'927'768'523 lies 209 days below the largest 64-bit value, so the end of the next year
// no longer fits and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, DaysFromCivilTest,
    testing::Values(DateCase{1970, 1, 1, 0}, DateCase{1969, 12, 31, -1}, DateCase{2000, 2, 29, 11'016},
                    DateCase{2000, 3, 1, 11'017}, DateCase{1900, 2, 29, std::nullopt},
                    DateCase{2100, 2, 29, std::nullopt}, DateCase{2024, 2, 29, 19'782},
                    DateCase{2025, 2, 29, std::nullopt}, DateCase{2025, 4, 31, std::nullopt},
                    DateCase{2025, 0, 1, std::nullopt}, DateCase{2025, 13, 1, std::nullopt},
                    DateCase{2025, 1, 0, std::nullopt}, DateCase{2025, -1, 1, std::nullopt},
                    DateCase{0, 1, 1, -719'528}, DateCase{-1, 12, 31, -719'529},
                    DateCase{i64_max, 12, 31, std::nullopt}, DateCase{i64_min, 1, 1, std::nullopt},
                    DateCase{25'252'734'927'768'523, 12, 31, 9'223'372'036'854'775'598},
                    DateCase{25'252'734'927'768'524, 12, 31, std::nullopt}),
    brund::test::CaseName());

// An empty expected value means that the fields name no instant that can be held.
struct CivilCase {
    CivilDateTime civil;
    std::optional<UtcTime> expected;
};
void PrintTo(const CivilCase& c, std::ostream* os) {
    *os << c.civil.year << '-' << c.civil.month << '-' << c.civil.day << ' ' << c.civil.hour << ':'
        << c.civil.minute << ':' << c.civil.second << '.' << c.civil.nanos;
}

class ToUtcTest : public testing::TestWithParam<CivilCase> {};

TEST_P(ToUtcTest, ConvertsOrRefuses) {
    EXPECT_EQ(brund::to_utc(GetParam().civil), GetParam().expected);
}

// Second 60 is taken in any minute: 10:20:60 with 5 nanoseconds becomes 10:20:59, march_4 + 29,
// with 1'000'000'005. The calendar form says this with its second, so its own nanoseconds must
// stay below 1'000'000'000. The rows around i64_max and i64_min show that the last instant at each
// end converts and the one a second further does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToUtcTest,
    testing::Values(CivilCase{{2025, 3, 4, 10, 20, 30, 120'000'000}, UtcTime{march_4, 120'000'000}},
                    CivilCase{{2016, 12, 31, 23, 59, 60, 0}, UtcTime{before_leap, 1'000'000'000}},
                    CivilCase{{2025, 3, 4, 10, 20, 60, 5}, UtcTime{march_4 + 29, 1'000'000'005}},
                    CivilCase{{2025, 3, 4, 24, 0, 0, 0}, std::nullopt},
                    CivilCase{{2025, 3, 4, -1, 0, 0, 0}, std::nullopt},
                    CivilCase{{2025, 3, 4, 10, 60, 0, 0}, std::nullopt},
                    CivilCase{{2025, 3, 4, 10, 20, 61, 0}, std::nullopt},
                    CivilCase{{2025, 3, 4, 10, 20, -1, 0}, std::nullopt},
                    CivilCase{{2025, 3, 4, 10, 20, 30, 1'000'000'000}, std::nullopt},
                    CivilCase{{2025, 2, 29, 0, 0, 0, 0}, std::nullopt},
                    CivilCase{{292'277'026'596, 12, 4, 15, 30, 7, 0}, UtcTime{i64_max, 0}},
                    CivilCase{{292'277'026'596, 12, 4, 15, 30, 8, 0}, std::nullopt},
                    CivilCase{{-292'277'022'657, 1, 27, 8, 29, 52, 0}, UtcTime{i64_min, 0}},
                    CivilCase{{-292'277'022'657, 1, 27, 8, 29, 51, 0}, std::nullopt},
                    CivilCase{{i64_max, 1, 1, 0, 0, 0, 0}, std::nullopt}),
    brund::test::CaseName());

// An empty result reports that the sum does not fit.
TEST(Time, ArithmeticFailsInsteadOfOverflowing) {
    EXPECT_EQ(brund::add_seconds({march_4, 5}, -30), (UtcTime{march_4 - 30, 5}));
    // Nanoseconds carry into the seconds, and the next line borrows a second so that they never
    // turn negative.
    EXPECT_EQ(brund::add_nanos({march_4, 999'999'999}, 2), (UtcTime{march_4 + 1, 1}));
    EXPECT_EQ(brund::add_nanos({march_4, 0}, -1), (UtcTime{march_4 - 1, 999'999'999}));
    // Adding even 0 nanoseconds folds a leap second into ordinary form: 1'500'000'000 becomes the
    // next second plus 500'000'000.
    EXPECT_EQ(brund::add_nanos({before_leap, 1'500'000'000}, 0), (UtcTime{before_leap + 1, 500'000'000}));
    EXPECT_EQ(brund::add_seconds({i64_max, 0}, 1), std::nullopt);
    EXPECT_EQ(brund::add_seconds({i64_min, 0}, -1), std::nullopt);
    EXPECT_EQ(brund::add_seconds({0, 0}, i64_max), (UtcTime{i64_max, 0}));
    EXPECT_EQ(brund::add_nanos({i64_max, 999'999'999}, 1), std::nullopt);
    EXPECT_EQ(brund::add_nanos({i64_min, 0}, i64_min), std::nullopt);
}

// Unlike the additions above, these conversions clamp to the 64-bit limits instead of returning an
// empty result.
TEST(Time, MillisecondsRoundDownAndSaturate) {
    EXPECT_EQ(brund::to_unix_millis({march_4, 120'999'999}), march_4 * 1000 + 120);
    // Half a step before 1970 rounds down, not toward zero: -1000 + 999 whole milliseconds is -1.
    EXPECT_EQ(brund::to_unix_millis({-1, 999'999'999}), -1);
    EXPECT_EQ(brund::to_unix_millis({-1, 0}), -1000);
    EXPECT_EQ(brund::to_unix_millis({i64_max, 0}), i64_max);
    EXPECT_EQ(brund::to_unix_millis({i64_min, 0}), i64_min);
    EXPECT_EQ(brund::from_unix_millis(-1), (UtcTime{-1, 999'000'000}));
    // i64_min / 1000 truncates and leaves -808, so rounding down takes one more second and leaves
    // 1000 - 808 = 192 milliseconds.
    EXPECT_EQ(brund::from_unix_millis(i64_min), (UtcTime{i64_min / 1000 - 1, 192'000'000}));
    EXPECT_EQ(brund::from_unix_millis(march_4 * 1000 + 7), (UtcTime{march_4, 7'000'000}));
    EXPECT_EQ(brund::millis_between({march_4, 0}, {march_4 + 2, 500'000'000}), 2500);
    // One nanosecond backwards already counts as -1 millisecond, because differences round down
    // too.
    EXPECT_EQ(brund::millis_between({march_4, 1}, {march_4, 0}), -1);
    EXPECT_EQ(brund::millis_between({i64_min, 0}, {i64_max, 0}), i64_max);
    EXPECT_EQ(brund::millis_between({i64_max, 0}, {i64_min, 0}), i64_min);
}

TEST(Time, NowFollowsTheSystemClock) {
    // std::time may read a coarser clock that lags by a tick; compare with
    // the same clock utc_now reads.
    auto read = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    // Reading the clock before and after brackets the tested call, so a second that ticks over in
    // between does not fail the test.
    auto before = read();
    UtcTime now = brund::utc_now();
    auto after = read();
    EXPECT_GE(now.seconds, before);
    EXPECT_LE(now.seconds, after);
    // The current time is never given in the leap second form.
    EXPECT_LT(now.nanos, 1'000'000'000u);
}

}  // namespace
