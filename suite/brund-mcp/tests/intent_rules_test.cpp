/*
 * Pins down the rules for intents: the Berlin offset from UTC, weekdays by day number, whether a
 * parameter value fits its schema, and the order and labels of parameters. The tests call free
 * functions and share no state, so they can run in any order. The larger ones walk a table of
 * cases and print the failing case. Schema cases are written as JSON text on both sides, because
 * the way a number is spelled decides some of them.
 */
#include "brund-mcp/intent_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace brund::mcp {
namespace {

using json::Value;

// value() throws when to_utc yields nothing, so a refused date fails the test instead of comparing
// a wrong instant.
UtcTime rules_utc(std::int64_t year, int month, int day, int hour, int minute, int second) {
    return to_utc(CivilDateTime{year, month, day, hour, minute, second, 0}).value();
}

TEST(BerlinOffset, SwitchesAtOneInTheMorningUtcOnTheLastSundays) {
    struct Case {
        UtcTime at;
        std::int32_t offset;
    };
    // Boundary cases come in pairs one second apart: 01:00:00 UTC already has the new offset. A
    // week before the switch, as on March 24, 2024, the old offset still holds.
    const Case cases[] = {
        // 2026: last Sundays are March 29 and October 25.
        {rules_utc(2026, 3, 29, 0, 59, 59), 3600},
        {rules_utc(2026, 3, 29, 1, 0, 0), 7200},
        {rules_utc(2026, 10, 25, 0, 59, 59), 7200},
        {rules_utc(2026, 10, 25, 1, 0, 0), 3600},
        // March 31 itself a Sunday (2024) and October 31 a Sunday (2027).
        {rules_utc(2024, 3, 31, 0, 59, 59), 3600},
        {rules_utc(2024, 3, 31, 1, 0, 0), 7200},
        {rules_utc(2024, 3, 24, 12, 0, 0), 3600},
        {rules_utc(2027, 10, 31, 0, 59, 59), 7200},
        {rules_utc(2027, 10, 31, 1, 0, 0), 3600},
        {rules_utc(2027, 10, 24, 12, 0, 0), 7200},
        {rules_utc(2026, 1, 15, 12, 0, 0), 3600},
        {rules_utc(2026, 7, 1, 12, 0, 0), 7200},
        {rules_utc(2026, 12, 31, 23, 30, 0), 3600},
        // Before 1970 and far ahead: the same rule.
        {rules_utc(1950, 6, 1, 0, 0, 0), 7200},
        {rules_utc(12026, 6, 1, 0, 0, 0), 7200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(berlin_utc_offset(c.at), c.offset) << format_rfc3339(c.at);
    }
    // The two ends of the 64-bit range must give an answer as well, here the winter offset.
    EXPECT_EQ(berlin_utc_offset(UtcTime{INT64_MAX, 0}), 3600);
    EXPECT_EQ(berlin_utc_offset(UtcTime{INT64_MIN, 0}), 3600);
}

TEST(BerlinOffset, WeekdaysCountFromMonday) {
    EXPECT_EQ(weekday_from_days(0), 3);  // 1970-01-01, a Thursday
    // Negative days need care with the sign: day -4 is a Sunday, 6, but (-4 + 3) % 7 is -1 in C++
    // and has to be brought back into 0 to 6.
    EXPECT_EQ(weekday_from_days(-1), 2);
    EXPECT_EQ(weekday_from_days(-4), 6);
    EXPECT_EQ(weekday_from_days(days_from_civil(2026, 6, 5).value()), 4);  // a Friday
}

TEST(ParamValue, TypeAndEnumBothDecide) {
    struct Case {
        const char* value;
        const char* schema;
        bool ok;
    };
    // A schema without usable constraints accepts, and so does a "type" or "enum" of the wrong
    // JSON kind. A list of types accepts if one name in it matches; entries that are no strings
    // are skipped, so [1,2] and [] reject. Numbers keep their spelling's kind: 5.0 is no integer,
    // and 1 does not equal 1.0 in an enum, even deep inside an object. 18446744073709551615 is
    // above the signed 64-bit range and still an integer.
    const Case cases[] = {
        {R"("x")", "null", true},
        {R"("x")", "[]", true},
        {R"("x")", "{}", true},
        {R"("x")", R"({"type":"string"})", true},
        {"1", R"({"type":"string"})", false},
        {"true", R"({"type":"boolean"})", true},
        {R"("true")", R"({"type":"boolean"})", false},
        {"5", R"({"type":"integer"})", true},
        {"18446744073709551615", R"({"type":"integer"})", true},
        {"-5", R"({"type":"integer"})", true},
        {"5.0", R"({"type":"integer"})", false},
        {"5e0", R"({"type":"integer"})", false},
        {"5.5", R"({"type":"number"})", true},
        {"5", R"({"type":"number"})", true},
        {"null", R"({"type":"null"})", true},
        {"[1]", R"({"type":"array"})", true},
        {R"({"a":1})", R"({"type":"object"})", true},
        {"[1]", R"({"type":"object"})", false},
        {"1", R"({"type":"date"})", true},  // unknown type names accept
        {R"("x")", R"({"type":["string","null"]})", true},
        {"null", R"({"type":["string","null"]})", true},
        {"1", R"({"type":["string","null"]})", false},
        {"1", R"({"type":[1,"integer"]})", true},
        {"1", R"({"type":[1,2]})", false},
        {"1", R"({"type":[]})", false},
        {"1", R"({"type":5})", true},
        {R"("a")", R"({"enum":["a","b"]})", true},
        {R"("c")", R"({"enum":["a","b"]})", false},
        {R"("a")", R"({"enum":[]})", false},
        {R"("a")", R"({"enum":"a"})", true},
        {"1", R"({"enum":[1.0]})", false},
        {"1.0", R"({"enum":[1]})", false},
        {"1.5", R"({"enum":[1.5]})", true},
        {"-1", R"({"enum":[-1]})", true},
        {"1", R"({"enum":[true]})", false},
        {R"({"a":[1,{"b":2}]})", R"({"enum":[{"a":[1,{"b":2}]}]})", true},
        {R"({"a":[1,{"b":2}]})", R"({"enum":[{"a":[1,{"b":2.0}]}]})", false},
        {R"({"a":1})", R"({"enum":[{"a":1,"b":2}]})", false},
        {R"("a")", R"({"type":"string","enum":["b"]})", false},
        {R"("b")", R"({"type":"integer","enum":["b"]})", false},
    };
    for (const auto& c : cases) {
        const Value value = json::parse(c.value).value();
        const Value schema = json::parse(c.schema).value();
        EXPECT_EQ(intent_param_value_ok(value, schema), c.ok) << c.value << " against " << c.schema;
    }
}

TEST(ParamLabels, TableKeysInRankOrderThenOthersByBytes) {
    std::vector<std::string> keys{"zeta",  "notes", "hourlyRate",  "billable",  "mode",     "description",
                                  "end",   "start", "duration",    "day",       "name",     "clientName",
                                  "Alpha", "alpha", "projectName", "projectId", "ProjectId"};
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return intent_param_order_less(a, b);
    });
    // Upper case sorts before lower case by bytes, so "Alpha" and "ProjectId" precede "alpha".
    // "ProjectId" is not the table's "projectId" and therefore lands among the others.
    EXPECT_EQ(keys, (std::vector<std::string>{"projectId", "projectName", "clientName", "name", "day",
                                              "duration", "start", "end", "description", "mode", "billable",
                                              "hourlyRate", "notes", "Alpha", "ProjectId", "alpha", "zeta"}));
    EXPECT_EQ(intent_param_label("mode", true), "Laufender Timer");
    EXPECT_EQ(intent_param_label("mode", false), "Running timer");
    EXPECT_EQ(intent_param_label("clientName", true), "Kunde");
    EXPECT_EQ(intent_param_label("hourlyRate", false), "Hourly rate");
    // A key outside the table is its own label in both languages. Such keys share rank 100, which
    // leaves their order to the byte comparison.
    EXPECT_EQ(intent_param_label("ProjectId", true), "ProjectId");
    EXPECT_EQ(intent_param_label("rate", false), "rate");
    EXPECT_EQ(intent_param_rank("rate"), 100);
}

}  // namespace
}  // namespace brund::mcp
