/*
 * Pins the exact text that the brund::json writer produces: number formats, string escapes, object
 * and array layout, and what survives a parse followed by a dump. Expected texts are mostly
 * written out as literals, while the exhaustive escape test compares with quoted_byte_by_byte, a
 * deliberately plain second implementation of the same rules. The Writer appends to a string it is
 * given, so each case starts with an empty one and compares it after the last call. Compact and
 * indented styles, and plain and escaped slashes, are arguments to the Writer.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "brund-json/json.h"

namespace {

using brund::json::format_double;
using brund::json::format_float;
using brund::json::Slashes;
using brund::json::Style;
using brund::json::Writer;

// The pairs sit on both sides of the switch to an exponent: 1e15 is written out in full but 1e16
// is not, and 0.00001 stays plain while 0.000001 becomes 1e-6. Comparing text also tells -0.0 from
// 0.0, which compare equal as numbers.
TEST(JsonWriter, DoublesAreShortestAndKeepAFraction) {
    struct Case {
        double value;
        std::string_view text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {123.0, "123.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1e21, "1e21"},
        {1e16, "1e16"},
        {1e15, "1000000000000000.0"},
        {1.5e-7, "1.5e-7"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {123456.789, "123456.789"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
    // JSON has no spelling for NaN or infinity, so both must come out as null to keep the document
    // parseable.
    EXPECT_EQ(format_double(std::nan("")), "null");
    EXPECT_EQ(format_double(std::numeric_limits<double>::infinity()), "null");
}

// The digits need only identify the value among floats. Widened to double, the same value needs
// more digits to stand apart from its closer neighbours, as the last check shows.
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
    // The explicit length of 15 counts bytes, not characters: \xc3\xa9 is one UTF-8 character in
    // two bytes. Those two and 0x7f must pass through unchanged, as must the slash in the default
    // mode.
    Writer(out).value(std::string_view("q\"b\\/\x01\x1f\b\t\n\f\r\xc3\xa9\x7f", 15));
    EXPECT_EQ(out, "\"q\\\"b\\\\/\\u0001\\u001f\\b\\t\\n\\f\\r\xc3\xa9\x7f\"");
}

// The quoted text byte by byte, as the escaping rules read.
std::string quoted_byte_by_byte(std::string_view text, Slashes slashes) {
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, 0xc3 would be negative and pass the c < 0x20 test below, so UTF-8
        // bytes would wrongly be escaped.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // The slash is handled here rather than in its own case because it is escaped only
                // on request; otherwise it falls through to the plain copy.
                if (c == '/' && slashes == Slashes::Escaped) {
                    out += "\\/";
                } else if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", c);
                } else {
                    out.push_back(ch);
                }
        }
    }
    return out + "\"";
}

// Texts are copied and checked 16, 8, 4 or single bytes at a time, and
// escaped ones are written in runs between escapes: every byte that needs an
// escape (and neighbours that do not) at every position of texts up to 40
// bytes, as a value, as a member's value and as a member's name.
TEST(JsonWriter, EscapesEveryByteAtEveryPositionAndLength) {
    // The length keeps the NUL at index 3 in the set; without it the string would end there and
    // hold only the quote, backslash and slash.
    const std::string bytes("\"\\/\x00\x01\x1f\x20\b\t\n\f\r\x7f\xc3\xff", 15);
    for (const Slashes slashes : {Slashes::Plain, Slashes::Escaped}) {
        for (std::size_t length = 1; length <= 40; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                for (const char c : bytes) {
                    std::string once(length, 'x');
                    once[at] = c;
                    std::string twice = once;  // and a second escape further on
                    // Puts a quote about halfway between the tested byte and the end, always after
                    // it: length 40 and at 9 give 39 - 30 / 2 = 24. When the tested byte is the
                    // last one, twice stays equal to once.
                    if (at + 1 < length) twice[length - 1 - (length - 1 - at) / 2] = '"';
                    for (const std::string& text : {once, twice}) {
                        const std::string expected = quoted_byte_by_byte(text, slashes);
                        std::string value;
                        Writer(value, Style::Compact, slashes).value(text);
                        std::string member;
                        Writer(member, Style::Compact, slashes).begin_object().field("k", text).end_object();
                        std::string name;
                        Writer(name, Style::Compact, slashes).begin_object().field(text, 1).end_object();
                        // An assertion that ends the test keeps one fault from printing thousands
                        // of failures. The byte is shown as a number, so 0xc3 reads -61 where char
                        // is signed.
                        ASSERT_EQ(value, expected) << length << " " << at << " " << int(c);
                        ASSERT_EQ(member, "{\"k\":" + expected + "}") << length << " " << at << " " << int(c);
                        ASSERT_EQ(name, "{" + expected + ":1}") << length << " " << at << " " << int(c);
                    }
                }
            }
        }
    }
    // Past the length that is escaped in one pass, and every byte value.
    std::string every;
    // 1000 bytes run through all 256 values three times and part of a fourth; the second text
    // below instead has one escape between two long clean runs.
    for (int i = 0; i < 1000; ++i) every.push_back(static_cast<char>(i % 256));
    for (const std::string& text : {every, std::string(300, 'y') + "\n" + std::string(300, 'z')}) {
        std::string out;
        brund::json::append_quoted(out, text, Slashes::Escaped);
        EXPECT_EQ(out, quoted_byte_by_byte(text, Slashes::Escaped));
    }
}

// A member written in one piece reads as key(name).value(v) does.
TEST(JsonWriter, FieldsWriteLikeAKeyAndAValue) {
    const std::string runtime_name = "run/time\t";
    const std::string_view control_name("\x01");
    const auto fields = [&](Style style, Slashes slashes) {
        std::string out;
        Writer(out, style, slashes)
            .begin_object()
            .field("text", std::string("a\"b"))
            .field("empty", std::string_view())
            .field("none", std::optional<std::string>())
            .field("some", std::optional<std::string>("x/y"))
            .field("yes", true)
            .field("negative", std::numeric_limits<std::int64_t>::min())
            .field("large", std::numeric_limits<std::uint64_t>::max())
            .field("small", 7u)
            .field("half", 0.5)
            .field("a/b", 2)
            .field(runtime_name, 1)
            .field(control_name, std::optional<int>())
            .end_object();
        return out;
    };
    // Must list the same members in the same order as the chain above; a member added to one
    // belongs in the other and in both literals below.
    const auto pairs = [&](Style style, Slashes slashes) {
        std::string out;
        Writer w(out, style, slashes);
        w.begin_object();
        w.key("text").value(std::string("a\"b"));
        w.key("empty").value(std::string_view());
        w.key("none").value(std::optional<std::string>());
        w.key("some").value(std::optional<std::string>("x/y"));
        w.key("yes").value(true);
        w.key("negative").value(std::numeric_limits<std::int64_t>::min());
        w.key("large").value(std::numeric_limits<std::uint64_t>::max());
        w.key("small").value(7u);
        w.key("half").value(0.5);
        w.key("a/b").value(2);
        w.key(runtime_name).value(1);
        w.key(control_name).value(std::optional<int>());
        w.end_object();
        return out;
    };
    for (const Style style : {Style::Compact, Style::Indented}) {
        for (const Slashes slashes : {Slashes::Plain, Slashes::Escaped}) {
            EXPECT_EQ(fields(style, slashes), pairs(style, slashes));
        }
    }
    // The comparison above would also pass if both ways were wrong alike, so the compact text is
    // pinned literally too.
    EXPECT_EQ(
        fields(Style::Compact, Slashes::Plain),
        R"({"text":"a\"b","empty":"","none":null,"some":"x/y","yes":true,"negative":-9223372036854775808,)"
        R"("large":18446744073709551615,"small":7,"half":0.5,"a/b":2,"run/time\t":1,"\u0001":null})");
    // Escaping slashes applies to names as well as values: a\/b and run\/time change along with
    // x\/y.
    EXPECT_EQ(
        fields(Style::Compact, Slashes::Escaped),
        R"({"text":"a\"b","empty":"","none":null,"some":"x\/y","yes":true,"negative":-9223372036854775808,)"
        R"("large":18446744073709551615,"small":7,"half":0.5,"a\/b":2,"run\/time\t":1,"\u0001":null})");
}

TEST(JsonWriter, CompactAndIndentedForms) {
    auto write = [](Style style) {
        std::string out;
        Writer w(out, style);
        w.begin_object();
        // "list" receives the result of empty(), a bool, so it is written as true and not as an
        // array.
        w.field("name", "x").field("n", 3).field("list", std::vector<int>{}.empty());
        w.key("empty").begin_array().end_array();
        w.key("obj").begin_object().end_object();
        w.key("items").begin_array().value(1).value(std::optional<double>{}).end_array();
        w.end_object();
        return out;
    };
    EXPECT_EQ(write(Style::Compact),
              R"({"name":"x","n":3,"list":true,"empty":[],"obj":{},"items":[1,null]})");
    // Empty containers stay closed on one line even when indented, and no line feed follows the
    // last brace.
    EXPECT_EQ(write(Style::Indented),
              "{\n  \"name\": \"x\",\n  \"n\": 3,\n  \"list\": true,\n  \"empty\": [],\n  \"obj\": {},\n"
              "  \"items\": [\n    1,\n    null\n  ]\n}");
}

TEST(JsonWriter, GenericValuesRoundTrip) {
    // The members are already in name order, because dump writes them sorted. The large integer is
    // 2^64 - 1, which neither a signed 64-bit integer nor a double holds exactly.
    const std::string text = R"({"a":[1,-2,18446744073709551615,0.5,"s",null,true],"b":{"c":{}}})";
    auto value = brund::json::parse(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(brund::json::dump(*value), text);
}

}  // namespace

namespace {

// A file read and written back must not change the numbers the user wrote.
TEST(JsonWriter, KeptNumberTextIsWrittenBackUnchanged) {
    const std::string text = R"({"b":[1.50,1e2,-0.0,123456789012345678901234567890,7,-3],"a":2.5E-3})";
    auto kept = brund::json::parse(text, {.keep_number_text = true});
    ASSERT_TRUE(kept) << kept.error().message();
    // Only the numbers keep their spelling; the members are still reordered, so "a" comes before
    // "b".
    EXPECT_EQ(brund::json::dump(*kept),
              R"({"a":2.5E-3,"b":[1.50,1e2,-0.0,123456789012345678901234567890,7,-3]})");
    // Element 4 is the 7, which must still count as an integer although its text was kept.
    EXPECT_TRUE((*kept)["b"][4].is_number_integer());

    // Without the option the number is reformatted from its value, so 1.50 loses its trailing
    // zero.
    auto plain = brund::json::parse(text);
    ASSERT_TRUE(plain);
    EXPECT_EQ(brund::json::dump((*plain)["b"][0]), "1.5");
}

}  // namespace
