#include "norv-core/name_folding.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "brund-test/case_name.h"

namespace {

struct FoldCase {
    char32_t c;
    std::string folded;
};
void PrintTo(const FoldCase& c, std::ostream* os) {
    *os << "U+" << std::hex << static_cast<unsigned>(c.c);
}

class FoldCharTest : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldCharTest, LowerCasesThenPlainsTheTablesLetters) {
    EXPECT_EQ(norv::fold_char(GetParam().c), GetParam().folded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FoldCharTest,
    testing::Values(FoldCase{U'a', "a"}, FoldCase{U'Z', "z"}, FoldCase{U'7', "7"}, FoldCase{U' ', " "},
                    FoldCase{U'ß', "s"}, FoldCase{U'à', "a"}, FoldCase{U'å', "a"}, FoldCase{U'Å', "a"},
                    FoldCase{U'æ', "æ"}, FoldCase{U'Æ', "æ"}, FoldCase{U'ç', "c"}, FoldCase{U'È', "e"},
                    FoldCase{U'ë', "e"}, FoldCase{U'ì', "i"}, FoldCase{U'Ï', "i"}, FoldCase{U'ð', "ð"},
                    FoldCase{U'Ð', "ð"}, FoldCase{U'ñ', "n"}, FoldCase{U'Ñ', "n"}, FoldCase{U'ò', "o"},
                    FoldCase{U'Ö', "o"}, FoldCase{U'÷', "÷"}, FoldCase{U'×', "×"}, FoldCase{U'ø', "o"},
                    FoldCase{U'Ø', "o"}, FoldCase{U'ù', "u"}, FoldCase{U'Ü', "u"}, FoldCase{U'ý', "ý"},
                    FoldCase{U'ÿ', "ÿ"}, FoldCase{U'Þ', "þ"}, FoldCase{U'Ł', "ł"}, FoldCase{U'ā', "ā"},
                    FoldCase{U'Σ', "σ"},
                    // The capital sharp s lowers to ß, which the table then takes.
                    FoldCase{U'ẞ', "s"},
                    // A mapping of several characters: İ lowers to i and a combining dot.
                    FoldCase{U'İ', "i\u0307"}),
    brund::test::CaseName());

// How the calendar folds a name: the first character's form, then one step
// per further character.
std::string fold_name(std::u32string_view name) {
    std::string folded = norv::fold_char(name.front());
    for (char32_t c : name.substr(1)) norv::push_folded_char(folded, c);
    return folded;
}

TEST(NameFolding, EachStepAppendsTheWholeFoldedFormInOrder) {
    std::string output = "ab";
    norv::push_folded_char(output, U'İ');
    EXPECT_EQ(output, "abi\u0307");
    norv::push_folded_char(output, U'Ü');
    EXPECT_EQ(output, "abi\u0307u");
    EXPECT_EQ(fold_name(U"José Müller-Straße"), "jose muller-strase");
    EXPECT_EQ(fold_name(U"Ø"), "o");  // one character never reaches the step
}

}  // namespace
