/*
 * Checks the JSON text helpers: the writer in its compact and pretty forms, the lenient reader
 * that turns unusable text into an empty object, and the function that edits top-level keys of a
 * JSON text. The writer cases sit in a table and run through written() once per form. The edit
 * tests build on the other two parts, since their input is read leniently and their result comes
 * out in the compact form.
 */
#include "brund-graph/json_text.h"

#include <gtest/gtest.h>

namespace brund::graph {
namespace {

using json::Value;

// The writer must append to the string, not replace its content. The seven characters of "prefix:"
// are put in first and cut off again, so a writer that cleared the string would give a wrong
// result here.
std::string written(const Value& value, JsonWriteOptions options, unsigned depth = 0) {
    std::string out = "prefix:";
    json_write_pretty(out, value, options, depth);
    return out.substr(7);
}

// The two forms differ in slashes as well as in white space: the pretty one leaves "a/b" alone,
// the compact one writes "a\/b".
constexpr JsonWriteOptions pretty{.pretty = true};
constexpr JsonWriteOptions compact{.escape_slashes = true};

struct WriteCase {
    const char* name;
    Value value;
    const char* compact_text;
    const char* pretty_text;
};

class JsonWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(JsonWrite, WritesBothForms) {
    const auto& c = GetParam();
    EXPECT_EQ(written(c.value, compact), c.compact_text);
    EXPECT_EQ(written(c.value, pretty), c.pretty_text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, JsonWrite,
    testing::Values(WriteCase{"empty_object", Value::object(), "{}", "{}"},
                    WriteCase{"empty_array", Value::array(), "[]", "[]"},
                    WriteCase{"scalars", Value::array({nullptr, true, false, -12, 1.0, 0.25}),
                              "[null,true,false,-12,1.0,0.25]",
                              "[\n  null,\n  true,\n  false,\n  -12,\n  1.0,\n  0.25\n]"},
                    WriteCase{"slash_escaped_only_in_compact", Value{{"url", "a/b"}}, R"({"url":"a\/b"})",
                              "{\n  \"url\": \"a/b\"\n}"},
                    WriteCase{"control_characters", Value("\t\x01\b\f\r\n\"\\"), R"("\t\u0001\b\f\r\n\"\\")",
                              R"("\t\u0001\b\f\r\n\"\\")"},
                    WriteCase{"utf8_kept", Value("Café ✓"), "\"Café ✓\"", "\"Café ✓\""},
                    WriteCase{"keys_in_byte_order", Value{{"b", 1}, {"a/", 2}, {"B", 3}, {"é", 4}},
                              R"({"B":3,"a\/":2,"b":1,"é":4})",
                              "{\n  \"B\": 3,\n  \"a/\": 2,\n  \"b\": 1,\n  \"é\": 4\n}"},
                    WriteCase{"nested", Value{{"k", Value::array({1, Value::object(), Value::array({"x"})})}},
                              R"({"k":[1,{},["x"]]})",
                              "{\n  \"k\": [\n    1,\n    {},\n    [\n      \"x\"\n    ]\n  ]\n}"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(JsonWrite, PrettyAtADepthIndentsFromThatLevel) {
    const Value value{{"a", Value::array({1, 2})}};
    // The depth counts levels of two spaces and does not indent the opening brace, which follows
    // text already on the line. At depth 2 the key gets 6 spaces, the numbers 8 and the closing
    // brace 4.
    EXPECT_EQ(written(value, pretty, 2), "{\n      \"a\": [\n        1,\n        2\n      ]\n    }");
    // A string holding a line end stays on its line.
    EXPECT_EQ(written(Value::array({"x\ny"}), pretty, 1), "[\n    \"x\\ny\"\n  ]");
}

TEST(ParseJsonObjectOrEmpty, KeepsOnlyOneWholeObject) {
    // White space around the object is accepted; other text after it, or a second object, makes
    // the whole input count as empty.
    EXPECT_EQ(parse_json_object_or_empty(" \n{\"a\":[1]}\t "), (Value{{"a", Value::array({1})}}));
    for (std::string_view text : {"[1]", "{} x", "", "{", "\"{}\"", "null", "{}{}"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_json_object_or_empty(text), Value::object());
    }
}

TEST(JsonObjectSetKeys, RemovesThenSetsAndWritesCompactly) {
    // A value sets the key and std::nullopt removes it. Unreadable input counts as an empty
    // object, so the change still takes effect.
    const JsonKeyChange set_a[] = {{"a", Value(true)}};
    EXPECT_EQ(json_object_set_keys("not json", set_a), R"({"a":true})");

    const JsonKeyChange drop_a[] = {{"a", std::nullopt}};
    EXPECT_EQ(json_object_set_keys(R"({"a":1,"b":"x/y"})", drop_a), R"({"b":"x\/y"})");

    // Replaced and added keys end up in sorted order, and untouched members such as the nested
    // null are kept.
    const JsonKeyChange two[] = {{"z", Value::array({1})}, {"b", Value("new")}};
    EXPECT_EQ(json_object_set_keys(R"( {"b":"old","c":{"d":null}} )", two),
              R"({"b":"new","c":{"d":null},"z":[1]})");
}

}  // namespace
}  // namespace brund::graph
