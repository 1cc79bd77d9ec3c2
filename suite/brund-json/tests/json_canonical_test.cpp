/*
 * Pins the exact bytes of canonical JSON text, so a change in member order, escaping or number
 * form fails here. Each table pairs a value, parsed from text or built in place, with the literal
 * it must produce. The ordering table runs canonical_json and then canonical_json_text, while the
 * other two hand their value straight to canonical_json_text, so escapes and number forms have to
 * hold without the first step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "brund-json/canonical.h"
#include "brund-json/json.h"

namespace {

using brund::json::canonical_json;
using brund::json::canonical_json_text;
using brund::json::Value;

Value parsed(std::string_view text) {
    return Value::parse(text);
}

// Names compare as unsigned bytes: `Zed` precedes `apple` because 0x5A is below 0x61, and the name
// containing 0xC3 follows `a~` because 0x7E is smaller. Compared as signed chars, 0xC3 would be
// negative and sort first.
TEST(CanonicalJson, SortsMembersAtEveryDepthAndKeepsArrayOrder) {
    struct Case {
        std::string_view input;
        std::string_view text;
    } cases[] = {
        {R"({"b":1,"a":{"d":[{"y":1,"x":2}],"c":null}})", R"({"a":{"c":null,"d":[{"x":2,"y":1}]},"b":1})"},
        {R"({"timestamp":"t","event":"e","data":{}})", R"({"data":{},"event":"e","timestamp":"t"})"},
        {R"({"apple":1,"Zed":2})", R"({"Zed":2,"apple":1})"},
        {R"({"abc":1,"ab":2})", R"({"ab":2,"abc":1})"},
        {"{\"a\xc3\xa9\":1,\"az\":2,\"a~\":3}", "{\"az\":2,\"a~\":3,\"a\xc3\xa9\":1}"},
        {R"({"k":[3,1,2]})", R"({"k":[3,1,2]})"},
        {"{}", "{}"},
        {"[]", "[]"},
        {R"("top")", R"("top")"},
        {"42", "42"},
        {"-7", "-7"},
        {"true", "true"},
        {"null", "null"},
        {" [ 1 , { \"b\" : false , \"a\" : true } ] ", R"([1,{"a":true,"b":false}])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_json_text(canonical_json(parsed(c.input))), c.text) << c.input;
    }
}

TEST(CanonicalJson, EscapesTheSolidusAndControlsAndKeepsOtherBytes) {
    struct Case {
        Value value;
        std::string_view text;
    } cases[] = {
        {Value("a/b"), R"("a\/b")"},
        {Value{{"a/b", 1}}, R"({"a\/b":1})"},
        {Value("x\ty"), R"("x\ty")"},
        {Value(std::string("\x01", 1)), R"("\u0001")"},
        {Value(std::string("\x1f", 1)), R"("\u001f")"},
        {Value("say \"hi\""), R"("say \"hi\"")"},
        {Value("back\\slash"), R"("back\\slash")"},
        {Value("\b\f\n\r"), R"("\b\f\n\r")"},
        {Value("\x7f"), "\"\x7f\""},
        {Value("caf\xc3\xa9"), "\"caf\xc3\xa9\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_json_text(c.value), c.text) << c.text;
    }
}

TEST(CanonicalJson, NumbersKeepTheirKindAndOneFixedForm) {
    struct Case {
        Value value;
        std::string_view text;
    } cases[] = {
        {Value(2.0), "2.0"},
        {Value(2), "2"},
        {Value(0.0), "0.0"},
        {Value(1280.0), "1280.0"},
        {Value(-2.5), "-2.5"},
        {Value(1e16), "1e+16"},
        {Value(2.5e20), "2.5e+20"},
        {Value(1e15), "1000000000000000.0"},
        {Value(0.000001), "1e-6"},
        {Value(1.5e-7), "1.5e-7"},
        {Value(0.00001), "0.00001"},
        {Value(std::numeric_limits<double>::infinity()), "null"},
        {Value(std::nan("")), "null"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_json_text(c.value), c.text) << c.text;
    }
}

}  // namespace
