// The helpers typed-record readers are built from.
#include <gtest/gtest.h>

#include <limits>

#include "brund-json/json.h"

namespace {

using namespace brund::json;

struct Pair {
    std::string name;
    // Keeps 7 when the key is absent, which the table below relies on to tell a default from a
    // value that was read.
    std::int64_t count = 7;
    std::optional<std::string> note;
};

// Shows the calling pattern for a record reader. open rejects anything but an object, using the
// given name in its message. The chained calls fill the fields but return no error themselves, so
// finish has to be checked before pair is handed out; otherwise a half-filled record would pass as
// good.
std::expected<Pair, std::string> read_pair(const Value& value) {
    auto reader = ObjectReader::open(value, "struct Pair");
    if (!reader) return std::unexpected(reader.error());
    Pair pair;
    reader->required("name", pair.name, read_string)
        .defaulted("count", pair.count, read_i64)
        .optional("note", pair.note, read_string);
    if (auto done = reader->finish(); !done) return std::unexpected(done.error());
    return pair;
}

// Null is treated differently by each kind of key: an optional one reads it as absent, while a
// required or defaulted one passes it to its reader and fails. A default therefore covers only a
// missing key. Unknown keys such as `other` are ignored.
TEST(ObjectReader, ReadsRequiredDefaultedAndOptionalKeys) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: decodes
        std::int64_t count;
        bool has_note;
    } cases[] = {
        {R"({"name":"a"})", nullptr, 7, false},
        {R"({"name":"a","count":3,"note":"n","other":[1]})", nullptr, 3, true},
        {R"({"name":"a","note":null})", nullptr, 7, false},
        {R"({})", "missing field `name`", 0, false},
        {R"({"count":null,"name":"a"})", "invalid type: null, expected i64", 0, false},
        {R"({"name":null})", "invalid type: null, expected a string", 0, false},
        {R"({"name":"a","note":5})", "invalid type: integer `5`, expected a string", 0, false},
        {R"([1])", "invalid type: sequence, expected struct Pair", 0, false},
    };
    for (const auto& c : cases) {
        // The parse result is dereferenced unchecked, so each row must be well-formed JSON; only
        // the record reading may fail.
        auto pair = read_pair(*parse(c.json));
        if (c.error) {
            ASSERT_FALSE(pair) << c.json;
            EXPECT_EQ(pair.error(), c.error) << c.json;
        } else {
            ASSERT_TRUE(pair) << c.json << ": " << pair.error();
            EXPECT_EQ(pair->count, c.count) << c.json;
            EXPECT_EQ(pair->note.has_value(), c.has_note) << c.json;
        }
    }
}

// read_pair asks for `name` first, yet the error is about `count`. A missing key must therefore
// not end the chain: later keys are still read, and a wrong value among them wins.
TEST(ObjectReader, ReportsAWrongValueBeforeAMissingKey) {
    auto pair = read_pair(*parse(R"({"count":"x"})"));
    ASSERT_FALSE(pair);
    EXPECT_EQ(pair.error(), "invalid type: string \"x\", expected i64");
}

TEST(ObjectReader, QuotesAFoundStringInItsDebugForm) {
    // A JSON string may hold any character; the message shows the controls
    // as escapes, the rest as it is.
    auto pair = read_pair(*parse(R"({"count":"a\u0000\"\\\u0085\u00e9"})"));
    ASSERT_FALSE(pair);
    EXPECT_EQ(pair.error(), "invalid type: string \"a\\0\\\"\\\\\\u{85}\xc3\xa9\", expected i64");
}

TEST(ReadList, FailsOnTheFirstBadElement) {
    EXPECT_EQ(read_list(*parse("[]"), read_i64)->size(), 0u);
    EXPECT_EQ(read_list(*parse("[1,2]"), read_i64)->size(), 2u);
    // The null is also wrong, but reading stops at the string before it, so just one message comes
    // back.
    EXPECT_EQ(read_list(*parse("[1,\"2\",null]"), read_i64).error(),
              "invalid type: string \"2\", expected i64");
    EXPECT_EQ(read_list(*parse("null"), read_i64).error(), "invalid type: null, expected a sequence");
}

// Only overflow is refused. The largest finite float passes in both signs, 1e39 lies beyond it,
// and 1e-50 is too small for a float but quietly becomes 0. Integers such as -2 are accepted too.
TEST(ReadF32, RefusesNumbersBeyondTheFloatRange) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: reads as `value`
        float value;
    };
    for (const Case& c : {
             Case{"1.5", nullptr, 1.5f},
             Case{"-2", nullptr, -2.0f},
             Case{"3.4028234663852886e38", nullptr, std::numeric_limits<float>::max()},
             Case{"-3.4028234663852886e38", nullptr, std::numeric_limits<float>::lowest()},
             Case{"1e-50", nullptr, 0.0f},
             Case{"1e39", "invalid value: floating point `1e39`, expected f32", 0},
             Case{"-1e300", "invalid value: floating point `-1e300`, expected f32", 0},
             Case{"\"1\"", "invalid type: string \"1\", expected f32", 0},
         }) {
        SCOPED_TRACE(c.json);
        auto value = read_f32(*parse(c.json));
        if (c.error) {
            ASSERT_FALSE(value);
            EXPECT_EQ(value.error(), c.error);
        } else {
            ASSERT_TRUE(value) << value.error();
            // Exact comparison works because each expected value is exactly what the conversion to
            // float gives.
            EXPECT_EQ(*value, c.value);
        }
    }
}

enum class Shade { System, Dark, Light, Copy };

// Row order is visible to users: the error for an unknown name lists the names in this order. The
// text is independent of the enumerator's own name, as the last row shows.
constexpr NamedValue<Shade> shades[] = {
    {"system", Shade::System}, {"dark", Shade::Dark}, {"light", Shade::Light}, {"claude", Shade::Copy}};

// A value may be a bare name or an object with that name as its single key and null as its value.
// Matching is case-sensitive, so `Dark` is unknown. Objects with no key or two keys are refused
// for their shape, even when both names are known.
TEST(NamedEnum, AcceptsNamesAndUnitObjects) {
    struct Case {
        const char* json;
        const char* error;
        Shade value;
    } cases[] = {
        {R"("dark")", nullptr, Shade::Dark},
        {R"({"light":null})", nullptr, Shade::Light},
        {R"("claude")", nullptr, Shade::Copy},
        {R"("Dark")", "unknown variant `Dark`, expected one of `system`, `dark`, `light`, `claude`", {}},
        {R"({"dark":1})", "invalid type: integer `1`, expected unit", {}},
        {R"({"nope":null})",
         "unknown variant `nope`, expected one of `system`, `dark`, `light`, `claude`",
         {}},
        {R"({})", "invalid value: map, expected map with a single key", {}},
        {R"({"dark":null,"light":null})", "invalid value: map, expected map with a single key", {}},
        {R"(null)", "invalid type: null, expected string or map", {}},
        {R"(3)", "invalid type: integer `3`, expected string or map", {}},
    };
    for (const auto& c : cases) {
        auto value = read_named_enum(*parse(c.json), shades);
        if (c.error) {
            ASSERT_FALSE(value) << c.json;
            EXPECT_EQ(value.error(), c.error) << c.json;
        } else {
            ASSERT_TRUE(value) << c.json << ": " << value.error();
            EXPECT_EQ(*value, c.value) << c.json;
        }
    }
}

TEST(NamedEnum, ListsTwoNamesWithOr) {
    // Two names are joined with `or`, while the four above use the `one of` form, so the wording
    // depends on the table's size.
    constexpr NamedValue<int> two[] = {{"task", 0}, {"decision", 1}};
    EXPECT_EQ(read_named_enum(*parse(R"("Task")"), two).error(),
              "unknown variant `Task`, expected `task` or `decision`");
}

TEST(Slashes, AreEscapedOnlyWhenAsked) {
    auto value = *parse(R"({"a/b":"https://x/y"})");
    EXPECT_EQ(dump(value), R"({"a/b":"https://x/y"})");
    // Escaping reaches member names as well as string values, and both texts parse back to the
    // same value.
    EXPECT_EQ(dump(value, Style::Compact, Slashes::Escaped), R"({"a\/b":"https:\/\/x\/y"})");
}

}  // namespace
