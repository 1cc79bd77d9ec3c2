/*
 * Checks how numeric Carbon key codes and modifier masks become accelerator strings such as
 * "Alt+Super+N", and which error text comes back when they can't. One parameterized suite feeds
 * bare code and modifier pairs, a plain test sweeps the key names, and a second suite passes
 * parsed JSON that may hold a ready accelerator string or a keyCode and modifiers object. Expected
 * error texts are compared in full, so rewording a message in the library means changing the rows
 * here.
 */
#include "norv-core/carbon_shortcut.h"

#include <gtest/gtest.h>

#include "brund-json/json.h"
#include "brund-test/case_name.h"

namespace {

using brund::json::parse;

struct PairCase {
    std::int64_t code;
    std::int64_t modifiers;
    std::string_view expected;  // the accelerator, or the error text
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the same namespace as PairCase.
void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.code << "/" << c.modifiers << " -> " << c.expected;
}

class CarbonPairTest : public testing::TestWithParam<PairCase> {};

TEST_P(CarbonPairTest, ConvertsOrNamesTheFault) {
    auto result = norv::carbon_to_accelerator(GetParam().code, GetParam().modifiers);
    // Folds both outcomes into one string, so a row needs no flag for success: a wrong accelerator
    // and an unexpected error both show up as a text mismatch.
    EXPECT_EQ(result ? *result : result.error().message(), GetParam().expected);
}

// The mask is a sum of bits: 0x900 is 0x800 (Alt) plus 0x100 (Super), and 0x1B00 adds 0x1000
// (Ctrl) and 0x200 (Shift). An error names just the unsupported bits, so 0x1500 reports 0x400, and
// -1 reports all 64 bits less 0x1B00, which ends in e4ff. The row 200 with 0x400 is wrong in both
// parts and fixes the order: the key code is reported first.
INSTANTIATE_TEST_SUITE_P(
    Cases, CarbonPairTest,
    testing::Values(PairCase{45, 0x900, "Alt+Super+N"}, PairCase{0, 0x1200, "Ctrl+Shift+A"},
                    PairCase{49, 0x1000, "Ctrl+Space"}, PairCase{126, 0x1B00, "Ctrl+Alt+Shift+Super+Up"},
                    PairCase{122, 0x100, "Super+F1"}, PairCase{90, 0x800, "Alt+F20"},
                    PairCase{29, 0x1000, "Ctrl+0"}, PairCase{22, 0x1000, "Ctrl+6"},
                    PairCase{45, 0, "a global shortcut needs at least one modifier"},
                    PairCase{45, 0x400, "unsupported Carbon modifier bits 0x400"},
                    PairCase{45, 0x1500, "unsupported Carbon modifier bits 0x400"},
                    PairCase{45, 0x2000, "unsupported Carbon modifier bits 0x2000"},
                    PairCase{45, -1, "unsupported Carbon modifier bits 0xffffffffffffe4ff"},
                    PairCase{45, INT64_MIN, "unsupported Carbon modifier bits 0x8000000000000000"},
                    PairCase{10, 0x100, "unknown Carbon key code 10"},
                    PairCase{36, 0x900, "unknown Carbon key code 36"},
                    PairCase{127, 0x900, "unknown Carbon key code 127"},
                    PairCase{-1, 0x100, "unknown Carbon key code -1"},
                    PairCase{INT64_MIN, 0x100, "unknown Carbon key code -9223372036854775808"},
                    PairCase{200, 0x400, "unknown Carbon key code 200"}),
    brund::test::CaseName());

// Every code from -1 to 130 has exactly the names of the key table; the gaps
// (Return, Tab, punctuation, keypad) stay unnamed.
TEST(CarbonKeyName, NamesExactlyTheTableKeys) {
    // Collects the whole sweep into one string, so a single comparison catches a lost name, a
    // changed name and a name that appears in a gap such as 10 or 36.
    std::string named;
    for (std::int64_t code = -1; code <= 130; ++code) {
        if (auto name = norv::carbon_key_name(code))
            named += std::to_string(code) + "=" + std::string(*name) + " ";
    }
    EXPECT_EQ(
        named,
        "0=A 1=S 2=D 3=F 4=H 5=G 6=Z 7=X 8=C 9=V 11=B 12=Q 13=W 14=E 15=R 16=Y 17=T 18=1 19=2 20=3 21=4 "
        "22=6 23=5 25=9 26=7 28=8 29=0 31=O 32=U 34=I 35=P 37=L 38=J 40=K 45=N 46=M 49=Space 64=F17 "
        "79=F18 80=F19 90=F20 96=F5 97=F6 98=F7 99=F3 100=F8 101=F9 103=F11 105=F13 106=F16 107=F14 "
        "109=F10 111=F12 113=F15 118=F4 120=F2 122=F1 123=Left 124=Right 125=Down 126=Up ");
}

struct ValueCase {
    std::string_view json;
    std::string_view expected;  // accelerator or error text
    // Error rows leave this out, because the test returns before it looks at the flag.
    bool converted = false;
};
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.json;
}

class ShortcutValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ShortcutValueTest, ReadsStringOrCarbonObject) {
    auto value = parse(GetParam().json);
    ASSERT_TRUE(value.has_value());
    auto result = norv::shortcut_from_value(*value);
    if (!result) {
        // Here the error itself is compared with the text, while the pair test above goes through
        // message().
        EXPECT_EQ(result.error(), GetParam().expected);
        return;
    }
    EXPECT_EQ(result->accelerator, GetParam().expected);
    EXPECT_EQ(result->converted, GetParam().converted);
}

constexpr std::string_view without_integers = "shortcut object without integer keyCode and modifiers";
constexpr std::string_view not_a_shortcut = "expected an accelerator string or a {keyCode, modifiers} object";

// A JSON string passes through unchanged and unchecked, even when empty, with converted false. An
// object is converted: 2304 is 0x900, so code 45 gives Alt+Super+N, and extra members do no harm.
// The numbers must be written as integers that fit in 64 signed bits, so 45.0, 1e3 and
// 9223372036854775808 (one above the maximum) get the same error as a missing, quoted or
// differently capitalized key. Integers of the right form then meet the same checks as in the pair
// test.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutValueTest,
    testing::Values(ValueCase{R"("")", "", false},
                    ValueCase{R"("not checked at all")", "not checked at all", false},
                    ValueCase{R"({"keyCode":45,"modifiers":2304})", "Alt+Super+N", true},
                    ValueCase{R"({"keyCode":45,"modifiers":2304,"extra":[1]})", "Alt+Super+N", true},
                    ValueCase{R"({"keyCode":45.0,"modifiers":2304})", without_integers},
                    ValueCase{R"({"keyCode":45})", without_integers},
                    ValueCase{R"({"keyCode":"45","modifiers":2304})", without_integers},
                    ValueCase{R"({"keyCode":45,"modifiers":9223372036854775808})", without_integers},
                    ValueCase{R"({"keyCode":45,"modifiers":1e3})", without_integers},
                    ValueCase{R"({"KeyCode":45,"modifiers":2304})", without_integers},
                    ValueCase{R"({"keyCode":-1,"modifiers":2304})", "unknown Carbon key code -1"},
                    ValueCase{R"({"keyCode":45,"modifiers":0})",
                              "a global shortcut needs at least one modifier"},
                    ValueCase{"true", not_a_shortcut}, ValueCase{"null", not_a_shortcut},
                    ValueCase{"45", not_a_shortcut}, ValueCase{"[45,2304]", not_a_shortcut}),
    brund::test::CaseName());

}  // namespace
