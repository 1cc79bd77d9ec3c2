/*
 * Feeds JSON text to the parser and pins down what comes back: the exact error wording with its
 * line and column, or the value that was built. Bad input goes through one parameterized test, so
 * a new error case is one more row. The separate tests cover the nesting limit, repeated keys, the
 * kinds of number and string escapes.
 */
#include "brund-support/json.h"

#include <gtest/gtest.h>

namespace {

using brund::json::Duplicates;
using brund::json::parse;
using brund::json::ParseOptions;

// Both views point at string literals, which live as long as the program, so copying a case into
// the test generator leaves nothing dangling.
struct ErrorCase {
    std::string_view text;
    std::string_view message;
};
// Short names in test listings.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.message; }

class ParseErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrorTest, ReportsReasonAndPosition) {
    auto result = parse(GetParam().text);
    ASSERT_FALSE(result.has_value()) << GetParam().text;
    EXPECT_EQ(result.error().message(), GetParam().message);
}

// Columns count from 1 and start again after a newline: in the text with `x` on its second line,
// the space is column 1 and `x` column 2. When the input ends too early, the column is that of the
// last character read, so `[1,2` reports 4 and empty input reports 0. Comments and form feeds are
// not skipped as white space and fail at column 1.
INSTANTIATE_TEST_SUITE_P(Cases, ParseErrorTest, testing::Values(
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
    ErrorCase{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    ErrorCase{"\"\\x\"", "invalid escape at line 1 column 3"},
    ErrorCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
    ErrorCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
    ErrorCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
    ErrorCase{"{\"a\":\n\n  [1,\n  ]}", "trailing comma at line 4 column 3"},
    ErrorCase{"\f{}", "expected value at line 1 column 1"}));

// The limit lies between 127 and 128 open brackets. The error points at column 128, the bracket
// that opens one level too many, so parsing stops before any closing bracket is read.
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
    EXPECT_EQ(brund::json::dump(*value), R"({"a":2,"b":3})");
}

TEST(JsonReader, RefusesRepeatsWhenAsked) {
    auto result = parse(R"({"b":1,"a":2,"b":3})", ParseOptions{.duplicates = Duplicates::refuse});
    ASSERT_FALSE(result.has_value());
    // Column 16 is the closing quote of the second "b": the repeat is reported as soon as the key
    // is complete, before its value is read.
    EXPECT_EQ(result.error().message(), "duplicate field `b` at line 1 column 16");
}

TEST(JsonReader, NumbersKeepTheirKind) {
    // The third number is the largest signed 64-bit value and the fourth the largest unsigned one.
    // One step beyond the unsigned maximum, or below the signed minimum, becomes a floating-point
    // number instead of an error. 4.0 and 1e2 stay floating point although they are whole.
    auto value = parse(R"([0, -1, 9223372036854775807, 18446744073709551615, 18446744073709551616, -9223372036854775809, 1.5, 4.0, 1e2])");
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

}  // namespace
