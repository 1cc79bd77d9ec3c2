/*
 * Checks that identifiers of the form brund:app/type/id are parsed strictly and written back in
 * one normal form. The parameterized cases feed accepted and refused texts to the parser, and the
 * remaining tests go from values to text and back.
 */
#include "brund-support/ids.h"

#include <gtest/gtest.h>

#include "brund-test/case_name.h"

namespace brund {
namespace {

// id and type stay empty for refused texts, where they are not compared.
struct UrnCase {
    const char* text;
    bool parses;
    const char* id = "";
    const char* type = "";
};

// GoogleTest finds this through the argument's namespace, so it must stay in the same one as
// UrnCase.
void PrintTo(const UrnCase& c, std::ostream* os) {
    *os << "[" << c.text << "]";
}

// In the accepted cases the id is lower-cased, also outside ASCII, while the type keeps its case
// ("Call"). Slashes after the type belong to the id, as in "a/b/c".
class UrnParse : public ::testing::TestWithParam<UrnCase> {};

TEST_P(UrnParse, ParsesOnlyWellFormedTexts) {
    const UrnCase& c = GetParam();
    auto urn = urn_parse(c.text);
    // Stops the test on a mismatch, so that the code below never reads an empty result.
    ASSERT_EQ(urn.has_value(), c.parses);
    if (c.parses) {
        EXPECT_EQ(urn->id, c.id);
        EXPECT_EQ(urn->type, c.type);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UrnParse,
    ::testing::Values(UrnCase{"brund:norv/meeting/ABC", true, "abc", "meeting"},
                      UrnCase{"brund:core/org/a/b/c", true, "a/b/c", "org"},
                      UrnCase{"brund:quav/Call/X", true, "x", "Call"},
                      UrnCase{"brund:core/engagement/ΟΔΟΣ", true, "οδος", "engagement"},
                      UrnCase{"brund:Norv/meeting/a", false}, UrnCase{"brund:norv/meeting/", false},
                      UrnCase{"brund:norv//a", false}, UrnCase{"brund:norv/meeting", false},
                      UrnCase{"brund:mars/x/y", false}, UrnCase{"Brund:norv/x/y", false}, UrnCase{"", false}),
    brund::test::CaseName());

TEST(Urn, TextFormRoundTripsAndLowerCasesTheId) {
    Urn u = Urn::make(SuiteApp::Wesk, "timeentry", "ID-Ä");
    EXPECT_EQ(u.text(), "brund:wesk/timeentry/id-ä");
    EXPECT_EQ(urn_parse(u.text()), u);
}

TEST(SuiteAppText, ParsesExactlyItsOwnTexts) {
    for (SuiteApp app : all_suite_apps) EXPECT_EQ(suite_app_parse(suite_app_text(app)), app);
    EXPECT_FALSE(suite_app_parse("NORV"));
    EXPECT_FALSE(suite_app_parse("norv "));
}

}  // namespace
}  // namespace brund
