/*
 * Checks how a dictated piece is joined onto existing text and how a long text is shortened to a
 * preview of its end. The joining cases run through one parameterized body, which compares both
 * the reported addition and the text changed in place. The preview tests build their inputs from
 * repeated units, so that the length limit, the choice of the starting word and multi-byte
 * characters can be checked at exact positions.
 */
#include "norv-core/dictation_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "brund-test/case_name.h"

namespace norv {
namespace {

struct AppendCase {
    const char* name;
    std::string text;
    std::string piece;
    std::optional<std::string> added;  // none: nothing appended
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const AppendCase& c, std::ostream* os) {
    *os << c.name;
}

class AppendDictationTextTest : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendDictationTextTest, JoinsWithASpaceOnlyWhereNeeded) {
    const AppendCase& c = GetParam();
    std::string text = c.text;
    EXPECT_EQ(append_dictation_text(text, c.piece), c.added);
    // The text must grow by exactly the reported addition. With nullopt, value_or("") demands that
    // the text stays as it was.
    EXPECT_EQ(text, c.text + c.added.value_or(""));
}

// White space around a piece is trimmed, but a line feed survives: " \t " with Unicode spaces adds
// nothing, while " \nNext " adds "\nNext". A straight quote could open or close, and here it gets
// the space of an opening one. The last case ends in an incomplete UTF-8 sequence, which must
// still count as something that needs a space after it.
INSTANTIATE_TEST_SUITE_P(
    Pairs, AppendDictationTextTest,
    ::testing::Values(
        AppendCase{"word_after_word", "Hello", "world", " world"},
        AppendCase{"comma_attaches", "Hello world", ",", ","},
        AppendCase{"word_after_comma", "Hello world,", "and", " and"},
        AppendCase{"blank_piece", "Hello", " \t \u00A0\u3000", std::nullopt},
        AppendCase{"line_feed_piece", "Hello", "\n", "\n"},
        AppendCase{"piece_trimmed_to_line_feed", "Hello", " \nNext ", "\nNext"},
        AppendCase{"after_open_paren", "word (", "see", "see"}, AppendCase{"after_hyphen", "a-", "x", "x"},
        AppendCase{"question_mark", "why", "?", "?"}, AppendCase{"empty_text", "", "  Start", "Start"},
        AppendCase{"empty_text_punctuation", "", ".", "."},
        AppendCase{"after_line_feed", "line\n", "next", "next"},
        AppendCase{"after_ideographic_space", "a\u3000", "b", "b"},
        AppendCase{"after_guillemet", "\u00AB", "Oui", "Oui"},
        AppendCase{"after_en_dash", "1\u2013", "2", "2"}, AppendCase{"after_low_quote", "\u201E", "Ja", "Ja"},
        AppendCase{"after_slash_and_brackets", "and/", "or", "or"},
        AppendCase{"before_closing_quote", "said", "\u201D", "\u201D"},
        AppendCase{"before_ellipsis", "wait", "\u2026", "\u2026"},
        AppendCase{"before_apostrophe", "it", "'s", "'s"}, AppendCase{"before_percent", "50", "%", "%"},
        AppendCase{"before_right_guillemet", "non", "\u00BB", "\u00BB"},
        AppendCase{"before_right_single_quote", "don", "\u2019t", "\u2019t"},
        AppendCase{"before_closing_brackets", "x", "]}", "]}"},
        AppendCase{"word_after_full_stop", "End.", "Next", " Next"},
        AppendCase{"word_after_closing_paren", "(a)", "b", " b"},
        AppendCase{"straight_quote_gets_space", "said", "\"hi\"", " \"hi\""},
        AppendCase{"open_paren_gets_space", "word", "(aside)", " (aside)"},
        AppendCase{"digit_after_letter", "room", "42", " 42"},
        AppendCase{"non_ascii_letters", "caf\u00E9", "\u00FCber", " \u00FCber"},
        AppendCase{"next_line_trimmed", "a", "\u0085b\u2028", " b"},
        AppendCase{"text_ends_in_broken_byte", "a\xC3", "b", " b"}),
    brund::test::CaseName());

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST(DictationTailPreview, ShortTextIsKept) {
    // These 240 characters take 480 bytes, so a limit counted in bytes would wrongly shorten the
    // text.
    std::string text = repeat("\u00E9", 240);
    EXPECT_EQ(dictation_tail_preview(text, 240), text);
    EXPECT_EQ(dictation_tail_preview("", 240), "");
}

TEST(DictationTailPreview, LongTextKeepsItsEndFromAWord) {
    // 241 characters; the tail's first space is at byte 9 of 240, within the first third.
    std::string text = "Xabcdefghi " + repeat("w", 229) + "z";
    // One character over the limit makes the cut drop just the "X", so the space at byte 10 of the
    // text is at byte 9 of the tail.
    ASSERT_EQ(text.size(), 241u);
    EXPECT_EQ(dictation_tail_preview(text, 240), "\u2026" + repeat("w", 229) + "z");
}

TEST(DictationTailPreview, LateWhiteSpaceKeepsTheCut) {
    // The tail's first space is at byte 80 of 240: exactly a third, so no cut.
    std::string text = repeat("a", 81) + " " + repeat("b", 159);
    ASSERT_EQ(text.size(), 241u);
    EXPECT_EQ(dictation_tail_preview(text, 240), "\u2026" + text.substr(1));
    // One byte earlier is within the third: the tail starts at the word after it.
    std::string earlier = repeat("a", 80) + " " + repeat("b", 160);
    // Here the space is at byte 79 of the tail, and 79 * 3 = 237 is below 240, whereas 80 * 3 =
    // 240 above is not.
    EXPECT_EQ(dictation_tail_preview(earlier, 240), "\u2026" + repeat("b", 160));
}

TEST(DictationTailPreview, TextWithoutWhiteSpaceIsCutAsIs) {
    std::string text = repeat("x", 300);
    EXPECT_EQ(dictation_tail_preview(text, 240), "\u2026" + repeat("x", 240));
}

TEST(DictationTailPreview, CountsCharactersNotBytes) {
    // 250 two-byte characters: the tail is the last 240 characters (480 bytes), never half of one.
    std::string text = repeat("\u00E9", 250);
    EXPECT_EQ(dictation_tail_preview(text, 240), "\u2026" + repeat("\u00E9", 240));
    // A run of spaces after the cut point is dropped as a whole.
    std::string spaced = repeat("\u00E9", 20) + "  \u3000" + repeat("\u00E9", 230);
    // Of 253 characters the last 240 are 7 letters, 3 white space characters and 230 letters. The
    // preview skips the 7 letters and the whole run, including the three-byte ideographic space.
    EXPECT_EQ(dictation_tail_preview(spaced, 240), "\u2026" + repeat("\u00E9", 230));
}

}  // namespace
}  // namespace norv
