/*
 * Pins the exact bytes the JSON writer produces, first for single numbers and strings, then for
 * whole documents in both styles. The last test sends text through the parser and back out, which
 * ties the reader and writer together.
 */
#include "brund-support/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using brund::json::format_double;
using brund::json::format_float;
using brund::json::Style;
using brund::json::Writer;

TEST(JsonWriter, DoublesAreShortestAndKeepAFraction) {
    struct Case {
        double value;
        std::string_view text;
    } cases[] = {
        {0.0, "0.0"},     {-0.0, "-0.0"},     {1.0, "1.0"},         {123.0, "123.0"},
        {0.1, "0.1"},     {-2.5, "-2.5"},     {1e21, "1e21"},       {1e16, "1e16"},
        {1e15, "1000000000000000.0"},         {1.5e-7, "1.5e-7"},   {0.00001, "0.00001"},
        {0.000001, "1e-6"}, {123456.789, "123456.789"},            {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
    // JSON has no spelling for NaN or infinity, so both become null and do not survive a round
    // trip.
    EXPECT_EQ(format_double(std::nan("")), "null");
    EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "null");
}

// 0.9f is really about 0.89999998. One digit is enough to identify it among floats, but among
// doubles the same value needs sixteen.
TEST(JsonWriter, FloatsAreWrittenAtTheirOwnWidth) {
    EXPECT_EQ(format_float(0.9f), "0.9");
    EXPECT_EQ(format_float(0.1f), "0.1");
    EXPECT_EQ(format_float(16000.0f), "16000.0");
    EXPECT_EQ(format_float(3.4028235e38f), "3.4028235e38");
    EXPECT_EQ(format_float(1e-7f), "1e-7");
    EXPECT_EQ(format_double(0.9f), "0.8999999761581421");  // what widening would do
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
    std::string out;
    Writer(out).value(std::string_view("q\"b\\/\x01\x1f\b\t\n\f\r\xc3\xa9\x7f", 15));
    EXPECT_EQ(out, "\"q\\\"b\\\\/\\u0001\\u001f\\b\\t\\n\\f\\r\xc3\xa9\x7f\"");
}

TEST(JsonWriter, CompactAndIndentedForms) {
    auto write = [](Style style) {
        std::string out;
        Writer w(out, style);
        w.begin_object();
        // The vector is only asked whether it is empty, so "list" receives the bool true and not
        // an array.
        w.field("name", "x").field("n", 3).field("list", std::vector<int>{}.empty());
        w.key("empty").begin_array().end_array();
        w.key("obj").begin_object().end_object();
        // An optional without a value still takes its place in the array, as null.
        w.key("items").begin_array().value(1).value(std::optional<double>{}).end_array();
        w.end_object();
        return out;
    };
    EXPECT_EQ(write(Style::compact), R"({"name":"x","n":3,"list":true,"empty":[],"obj":{},"items":[1,null]})");
    EXPECT_EQ(write(Style::indented),
              "{\n  \"name\": \"x\",\n  \"n\": 3,\n  \"list\": true,\n  \"empty\": [],\n  \"obj\": {},\n"
              "  \"items\": [\n    1,\n    null\n  ]\n}");
}

TEST(JsonWriter, GenericValuesRoundTrip) {
    // The keys are already in sorted order and the numbers in their shortest form. Otherwise the
    // output would differ from the input even with equal values.
    const std::string text = R"({"a":[1,-2,18446744073709551615,0.5,"s",null,true],"b":{"c":{}}})";
    auto value = brund::json::parse(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(brund::json::dump(*value), text);
}

}  // namespace
