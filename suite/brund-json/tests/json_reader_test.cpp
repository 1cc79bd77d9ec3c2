/*
 * Checks two ways of reading JSON text: parse, which returns a whole tree, and PullReader, which
 * hands out members and elements one at a time. Both report failure through std::expected, and the
 * tests compare the full message, including its line and column. A pull reader is driven in order:
 * begin the object or list, ask for the next member or element, read or skip its value, then call
 * finish to reject leftover text. The walk helper runs that loop over an object, so one table
 * covers reading, skipping and failing.
 */
#include <gtest/gtest.h>

#include "brund-json/json.h"
#include "brund-test/case_name.h"

namespace {

using brund::json::Duplicates;
using brund::json::parse;
using brund::json::ParseError;
using brund::json::ParseOptions;
using brund::json::PullReader;
using brund::json::Token;

// Views are enough here because the cases are built from string literals, which live as long as
// the program.
struct ErrorCase {
    std::string_view text;
    std::string_view message;
};
// Short names in test listings.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.message;
}

class ParseErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrorTest, ReportsReasonAndPosition) {
    auto result = parse(GetParam().text);
    // Must stop the test on success, since error() may only be read from a failed result.
    ASSERT_FALSE(result.has_value()) << GetParam().text;
    EXPECT_EQ(result.error().message(), GetParam().message);
}

// Columns count from 1 and restart on each line. A trailing comma is placed at the closing bracket
// after it, so `[1,]` gives column 4, and `1e400` is placed at its last digit, column 5. Text that
// ends too early gives the last column read, which is why empty text reports column 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseErrorTest,
    testing::Values(
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"   ", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        ErrorCase{"[1,2", "EOF while parsing a list at line 1 column 4"},
        ErrorCase{"[1,]", "trailing comma at line 1 column 4"},
        ErrorCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        ErrorCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        ErrorCase{"{1:2}", "key must be a string at line 1 column 2"},
        ErrorCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        ErrorCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        ErrorCase{"{}\n x", "trailing characters at line 2 column 2"},
        ErrorCase{"tru", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"trux", "expected ident at line 1 column 4"},
        ErrorCase{"// c\n{}", "expected value at line 1 column 1"},
        ErrorCase{"01", "invalid number at line 1 column 2"},
        ErrorCase{"1e400", "number out of range at line 1 column 5"},
        ErrorCase{"\"a\x01\"",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        ErrorCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        ErrorCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        ErrorCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        ErrorCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        ErrorCase{"{\"a\":\n\n  [1,\n  ]}", "trailing comma at line 4 column 3"},
        ErrorCase{"\f{}", "expected value at line 1 column 1"}),
    brund::test::CaseName());

// With no options passed, 127 nested lists is the deepest that parses. The 128th opening bracket
// fails at its own column, before any closing bracket is reached.
TEST(JsonReader, NestsAtMostTheConfiguredDepth) {
    std::string ok(127, '[');
    ok += std::string(127, ']');
    EXPECT_TRUE(parse(ok).has_value());

    std::string deep(128, '[');
    deep += std::string(128, ']');
    auto result = parse(deep);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, ObjectsAreSortedAndKeepTheLastRepeat) {
    auto value = parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(value.has_value());
    // One string shows both rules: `a` has moved ahead of `b`, and `b` holds 3, the later value,
    // instead of 1.
    EXPECT_EQ(brund::json::dump(*value), R"({"a":2,"b":3})");
}

TEST(JsonReader, RefusesRepeatsWhenAsked) {
    auto result = parse(R"({"b":1,"a":2,"b":3})", ParseOptions{.duplicates = Duplicates::Refuse});
    ASSERT_FALSE(result.has_value());
    // Column 16 is the closing quote of the second `b`, so the repeat is refused as soon as its
    // name is read, before its value.
    EXPECT_EQ(result.error().message(), "duplicate field `b` at line 1 column 16");
}

// The kind follows from spelling and range. Element 4 is 2^64, one above the uint64 maximum, and
// element 5 is one below the int64 minimum, so both fall back to floating point instead of
// failing. A fraction or exponent makes a float even when the value is whole, as in 4.0 and 1e2.
TEST(JsonReader, NumbersKeepTheirKind) {
    auto value = parse(
        R"([0, -1, 9223372036854775807, 18446744073709551615, 18446744073709551616, -9223372036854775809, 1.5, 4.0, 1e2])");
    ASSERT_TRUE(value.has_value());
    const auto& a = *value;
    EXPECT_TRUE(a[0].is_number_integer());
    EXPECT_EQ(a[1].get<std::int64_t>(), -1);
    EXPECT_EQ(a[2].get<std::int64_t>(), INT64_MAX);
    EXPECT_TRUE(a[3].is_number_unsigned());
    EXPECT_TRUE(a[4].is_number_float());
    EXPECT_TRUE(a[5].is_number_float());
    EXPECT_TRUE(a[6].is_number_float());
    EXPECT_TRUE(a[7].is_number_float());
    EXPECT_TRUE(a[8].is_number_float());
}

TEST(JsonReader, DecodesEscapesAndSurrogatePairs) {
    auto value = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->get<std::string>(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

// Names and values of an object's members, values read whole or skipped
// (skipped ones shown as "-"), then the end of the text.
std::expected<std::string, ParseError> walk(std::string_view text, std::string_view skip) {
    PullReader reader(text);
    std::string out;
    if (auto r = reader.begin_object(); !r) return std::unexpected(r.error());
    std::string name;
    for (;;) {
        // Two answers come back in one result: a failed result means bad text, while a successful
        // one holding false means the object has closed. Both have to be checked, in that order,
        // before name is used.
        auto more = reader.next_member(name);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        out += name + "=";
        if (name == skip) {
            // Skipping yields no value but still checks syntax, so `[1,]` under the skipped name
            // fails the walk.
            if (auto r = reader.skip_value(); !r) return std::unexpected(r.error());
            out += "- ";
            continue;
        }
        auto value = reader.read_value();
        if (!value) return std::unexpected(value.error());
        out += brund::json::dump(*value) + " ";
    }
    // Without this call, text after the closing brace would go unnoticed; the
    // text_after_the_object case depends on it.
    if (auto r = reader.finish(); !r) return std::unexpected(r.error());
    return out;
}

struct WalkCase {
    const char* name;
    // Owned strings, because some cases are concatenated from nested() and a view of such a
    // temporary would dangle by the time the test runs.
    std::string text;
    std::string expected;  // the walk, or the failure's message
};
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class PullReaderWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(PullReaderWalk, ReadsSkipsAndFailsLikeTheTreeReader) {
    const auto& c = GetParam();
    auto walked = walk(c.text, "x");
    // A failure replaces the whole walk: members gathered before it are dropped and only the
    // message is compared.
    EXPECT_EQ(walked ? *walked : walked.error().message(), c.expected);
}

// For example, nested(2) gives `[[]]`.
std::string nested(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// The enclosing object counts as one level, so a member's value may add 126 lists to reach 127.
// With 127 lists the last opening bracket is level 128; five characters precede the lists, which
// puts the failure at column 5 + 127 = 132. Skipped values are exempt from this limit by default,
// hence the 5000 levels that pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, PullReaderWalk,
    testing::Values(
        WalkCase{"members_in_text_order", R"({"b":[1,{"c":null}],"a":"é","x":{"y":[true]}})",
                 R"(b=[1,{"c":null}] a="é" x=- )"},
        WalkCase{"repeats_are_for_the_caller", R"({"a":1,"a":2})", "a=1 a=2 "},
        WalkCase{"skips_beyond_the_depth_limit", "{\"x\":" + nested(5000) + ",\"a\":0}", "x=- a=0 "},
        WalkCase{"read_values_count_levels_from_the_member", "{\"a\":" + nested(126) + "}",
                 "a=" + nested(126) + " "},
        WalkCase{"one_level_more_is_too_deep", "{\"a\":" + nested(127) + "}",
                 "recursion limit exceeded at line 1 column 132"},
        WalkCase{"skipped_values_must_be_well_formed", R"({"x":[1,],"a":0})",
                 "trailing comma at line 1 column 9"},
        WalkCase{"skipped_objects_too", R"({"x":{"k" 1}})", "expected `:` at line 1 column 11"},
        WalkCase{"skipped_text_too", "{\"x\":[\"\\q\"]}", "invalid escape at line 1 column 9"},
        WalkCase{"end_inside_a_skipped_value", R"({"x":[[1])", "EOF while parsing a list at line 1 column 9"},
        WalkCase{"text_after_the_object", "{\"a\":1}\n x", "trailing characters at line 2 column 2"}),
    brund::test::CaseName());

TEST(PullReader, SkippedValuesCountTheirLevelsWhenAsked) {
    ParseOptions options;
    // Puts skipped values under the same limit as read ones: 126 lists inside the object fit, and
    // 127 fail at the same column as in the walk table.
    options.limit_skipped_depth = true;
    for (const auto& [levels, fits] : {std::pair{126, true}, std::pair{127, false}}) {
        const std::string text = "{\"x\":" + nested(levels) + "}";
        PullReader reader(text, options);
        ASSERT_TRUE(reader.begin_object());
        std::string name;
        // The star matters: testing the result itself would only show that no error occurred, and
        // would also pass at the end of the object.
        ASSERT_TRUE(*reader.next_member(name));
        const auto skipped = reader.skip_value();
        EXPECT_EQ(skipped.has_value(), fits) << levels;
        if (!fits) {
            EXPECT_EQ(skipped.error().message(), "recursion limit exceeded at line 1 column 132");
        }
    }
}

TEST(PullReader, ScalarsAndPlacesOfFailures) {
    PullReader reader(R"( ["t", 2, -3, 1.5, false, null, 18446744073709551615] )");
    ASSERT_TRUE(reader.begin_array());
    ASSERT_TRUE(*reader.next_element());
    // Peeking consumes nothing, so the read that follows still gets the whole string.
    EXPECT_EQ(*reader.peek(), Token::String);
    EXPECT_EQ(*reader.read_string(), "t");
    ASSERT_TRUE(*reader.next_element());
    EXPECT_EQ(*reader.read_number(), 2);
    ASSERT_TRUE(*reader.next_element());
    EXPECT_EQ(*reader.read_number(), -3);
    ASSERT_TRUE(*reader.next_element());
    EXPECT_TRUE(reader.read_number()->is_number_float());
    ASSERT_TRUE(*reader.next_element());
    EXPECT_EQ(*reader.read_bool(), false);
    ASSERT_TRUE(*reader.next_element());
    EXPECT_EQ(*reader.peek(), Token::Null);
    EXPECT_TRUE(reader.read_null());
    ASSERT_TRUE(*reader.next_element());
    EXPECT_TRUE(reader.read_number()->is_number_unsigned());
    // The position is the last character consumed: the 20-digit number fills columns 33 to 52.
    EXPECT_EQ(reader.error_here("late").message(), "late at line 1 column 52");
    // Reaching the closing bracket is an ordinary false, not an error; finish then accepts the
    // space after it.
    EXPECT_FALSE(*reader.next_element());
    EXPECT_TRUE(reader.finish());

    PullReader object(R"({"name" : 1})");
    ASSERT_TRUE(object.begin_object());
    std::string name;
    ASSERT_TRUE(*object.next_member(name));
    EXPECT_EQ(name, "name");
    // Column 7 is the closing quote of the name, even though a space and a colon stand before the
    // value.
    EXPECT_EQ(object.error_at_name("seen").message(), "seen at line 1 column 7");
    EXPECT_EQ(PullReader("").peek().error().message(), "EOF while parsing a value at line 1 column 0");
}

}  // namespace
