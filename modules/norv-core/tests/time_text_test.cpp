/*
 * Checks the text forms of stored times and of speaker labels with tables of input and expected
 * result. Times are written in one form with milliseconds, while the reader takes that form,
 * looser variants of it and RFC 3339 with an offset; a round trip ties the two together. Labels of
 * separated speakers are read as a number, and the display names must agree with that reading: a
 * label whose number can't be read is shown unchanged.
 */
#include "norv-core/time_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using brund::UtcTime;

// 2025-01-31T14:05:09Z
constexpr std::int64_t jan31 = 1'738'332'309;

// The nanoseconds count forward from the second, also before 1970: second -1 plus 500'000'000 ns
// is half a second before the epoch, hence 23:59:59.500. Digits below the millisecond are cut, so
// 999'999'999 gives .999 and doesn't carry into the next second. A leap second is second 59 with
// 1'000'000'000 or more nanoseconds: 1'250'000'000 is written as 60.250. Years outside 0 to 9999
// carry a sign.
TEST(FormatDbTimestamp, WritesMillisecondsTruncated) {
    struct Case {
        UtcTime time;
        std::string_view text;
    } cases[] = {
        {{jan31, 123'000'000}, "2025-01-31 14:05:09.123"},
        {{jan31, 0}, "2025-01-31 14:05:09.000"},
        {{jan31, 999'999'999}, "2025-01-31 14:05:09.999"},
        {{jan31, 900'000}, "2025-01-31 14:05:09.000"},
        {{0, 0}, "1970-01-01 00:00:00.000"},
        {{-1, 500'000'000}, "1969-12-31 23:59:59.500"},
        {{-62'167'219'200, 0}, "0000-01-01 00:00:00.000"},
        {{-62'198'755'200, 0}, "-0001-01-01 00:00:00.000"},
        {{253'402'300'800, 0}, "+10000-01-01 00:00:00.000"},
        {{1'483'228'799, 1'250'000'000}, "2016-12-31 23:59:60.250"},  // leap second
    };
    for (const auto& c : cases) EXPECT_EQ(norv::format_db_timestamp(c.time), c.text) << c.text;
}

TEST(ParseDbTimestamp, ReadsTheStoredFormsAndRfc3339) {
    struct Case {
        std::string_view text;
        std::optional<UtcTime> time;
    } cases[] = {
        {"2025-01-31 14:05:09", UtcTime{jan31, 0}},
        {"2025-01-31 14:05:09.123", UtcTime{jan31, 123'000'000}},
        {"2025-01-31T14:05:09", UtcTime{jan31, 0}},
        {"2025-01-31T14:05:09.123", UtcTime{jan31, 123'000'000}},
        {"  2025-01-31 14:05:09.123 ", UtcTime{jan31, 123'000'000}},
        {"2025-01-31 14:05:09\n", UtcTime{jan31, 0}},
        {"\u00a02025-01-31T14:05:09\u3000", UtcTime{jan31, 0}},
        {"2025-01-31    14:05:09", UtcTime{jan31, 0}},   // the space stands for any run
        {"2025-01-3114:05:09", UtcTime{jan31, 0}},       // ... or none
        {"2025-1-31 14:5:9", UtcTime{jan31, 0}},         // one-digit fields
        {"2025- 01- 31 14: 05: 09", UtcTime{jan31, 0}},  // white space before numbers
        {"+2025-01-31 14:05:09", UtcTime{jan31, 0}},
        {"-0001-01-01 00:00:00", UtcTime{-62'198'755'200, 0}},
        {"+10000-01-01 00:00:00.000", UtcTime{253'402'300'800, 0}},
        {"2016-12-31 23:59:60", UtcTime{1'483'228'799, 1'000'000'000}},
        {"2024-02-29 00:00:00", UtcTime{1'709'164'800, 0}},
        // RFC 3339 with an offset
        {"2025-01-31T14:05:09Z", UtcTime{jan31, 0}},
        {"2025-01-31 14:05:09.5+02:00", UtcTime{jan31 - 7200, 500'000'000}},
        {"2025-01-31t14:05:09-01:30", UtcTime{jan31 + 5400, 0}},
        {"2025-01-31T14:05:09.123456789z", UtcTime{jan31, 123'456'789}},
        // absent
        {"2025-01-31 14:05:09.1234", std::nullopt},
        {"2025-01-31 14:05:09.12", std::nullopt},
        {"2025-01-31 14:05:09.", std::nullopt},
        {"2025-01-31", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"yesterday", std::nullopt},
        {"2025-02-30 10:00:00", std::nullopt},
        {"2023-02-29 10:00:00", std::nullopt},
        {"2025-01-31 24:00:00", std::nullopt},
        {"2025-01-31 14:60:00", std::nullopt},
        {"2025-01-31 14:05:61", std::nullopt},
        {"2025-13-01 14:05:09", std::nullopt},
        {"12025-01-31 14:05:09", std::nullopt},  // five digits need a sign
        {"2025-01-31 14:05:09 x", std::nullopt},
        {"2025/01/31 14:05:09", std::nullopt},
        {"2025-01-31 14:05:09+24:00", std::nullopt},
        {"+99999999999999999999-01-01 00:00:00", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(norv::parse_db_timestamp(c.text), c.time) << c.text;
}

TEST(ParseDbTimestamp, ReadsBackWhatWasWrittenToTheMillisecond) {
    const UtcTime times[] = {
        {jan31, 123'456'789}, {0, 0}, {-1, 999'999'999}, {253'402'300'799, 1}, {-62'198'755'200, 7'000'000}};
    for (const auto& time : times) {
        const std::string text = norv::format_db_timestamp(time);
        // Integer division drops what the text can't hold: 123'456'789 / 1'000'000 is 123, which
        // gives back 123'000'000. The times span the signed years too, so the sign has to survive
        // the trip.
        const UtcTime truncated{time.seconds, time.nanos / 1'000'000 * 1'000'000};
        EXPECT_EQ(norv::parse_db_timestamp(text), truncated) << text;
    }
}

// The prefix is matched with its case and underscore, then the rest must be a whole unsigned
// 64-bit number. One plus sign and leading zeros are accepted, so "others_007" is 7. The largest
// value, 18446744073709551615, is read; one more is absent and doesn't wrap to 0.
TEST(ParseOthersIndex, ReadsTheNumberOfASeparatedSpeaker) {
    struct Case {
        std::string_view label;
        std::optional<std::uint64_t> index;
    } cases[] = {
        {"others_12", 12},
        {"others_+3", 3},
        {"others_007", 7},
        {"others_0", 0},
        {"others_18446744073709551615", 18'446'744'073'709'551'615u},
        {"others_18446744073709551616", std::nullopt},
        {"others_99999999999999999999", std::nullopt},
        {"others12", std::nullopt},
        {"other_1", std::nullopt},
        {"others_ 1", std::nullopt},
        {"others_", std::nullopt},
        {"others_+", std::nullopt},
        {"others_-3", std::nullopt},
        {"others_3a", std::nullopt},
        {"others_++3", std::nullopt},
        {"Others_3", std::nullopt},
        {"others", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(norv::parse_others_index(c.label), c.index) << c.label;
}

// Labels match by exact case: "me" becomes "Me", but "ME" stays as it is. A numbered label is
// rebuilt from its value, not its digits, so "others_+3" and "others_3" share the name "Speaker
// 3". Where the number is malformed or too large, the label itself is the name, as it is for a
// person's name or an empty label.
TEST(SpeakerDisplayName, NamesReservedLabelsAndKeepsOthers) {
    struct Case {
        std::string_view label, name;
    } cases[] = {
        {"me", "Me"},
        {"others", "Others"},
        {"others_1", "Speaker 1"},
        {"others_3", "Speaker 3"},
        {"others_+3", "Speaker 3"},
        {"others_007", "Speaker 7"},
        {"others_0", "Speaker 0"},
        {"Others", "Others"},
        {"ME", "ME"},
        {"Me", "Me"},
        {"others_-3", "others_-3"},
        {"others_", "others_"},
        {"others_x", "others_x"},
        {"others_3a", "others_3a"},
        {"others_18446744073709551616", "others_18446744073709551616"},
        {"Anna Schmidt", "Anna Schmidt"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(norv::speaker_display_name(c.label), c.name) << c.label;
}

}  // namespace
