/*
 * Checks the text helpers that cut, chunk, budget and normalize text. Limits count characters, not
 * bytes, which the cases with two-byte letters prove. The remaining cases sit on the edges: text
 * that fits exactly, blank or empty input, and a zero budget.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repeat_text.h"

namespace norv::ai {
namespace {

using Lines = std::vector<std::string>;

using test::repeat;

TEST(PrefixChars, NeverCutsACharacterInHalf) {
    EXPECT_EQ(prefix_chars("\u00e4bc", 2), "\u00e4b");
    EXPECT_EQ(prefix_chars("\u00e4bc", 2).size(), 3u);
    EXPECT_EQ(prefix_chars("ab", 5), "ab");
}

// In the last case the head of 7 is "aaaa\nbb" and the tail "cc\ndddd"; both are cut back to their
// complete lines, "aaaa" and "dddd".
TEST(HeadTailExcerpt, KeepsTextThatFitsAndCutsAtLineBreaksOtherwise) {
    const std::string fits = repeat("x", 10000);
    EXPECT_EQ(head_tail_excerpt(fits, 8000, 2000), fits);

    // No line break in either end: the whole head and tail are kept.
    const std::string plain = repeat("x", 10001);
    EXPECT_EQ(head_tail_excerpt(plain, 8000, 2000),
              repeat("x", 8000) + "\n[\u2026 middle of the meeting omitted \u2026]" + repeat("x", 2000));

    // Lines: only complete lines of head and tail, the marker on its own line.
    EXPECT_EQ(head_tail_excerpt("aaaa\nbbbb\ncccc\ndddd", 7, 7),
              "aaaa\n[\u2026 middle of the meeting omitted \u2026]\ndddd");
}

TEST(ChunkLines, PacksWholeLinesWithinTheBudget) {
    struct Case {
        std::string text;
        std::size_t budget;
        Lines chunks;
    };
    // Line breaks count towards the budget: "aaaa\nbbbb" takes 9 of 10, and "\ncc" would make it
    // 12. A line longer than the budget stays whole as its own chunk, and blank text yields no
    // chunk.
    const Case cases[] = {
        {"aaaa\nbbbb\ncc", 10, {"aaaa\nbbbb", "cc"}},
        {repeat("z", 12), 5, {repeat("z", 12)}},
        {"\n\n\n", 10, {}},
        {"", 10, {}},
        {"aaaa\n\nbb\ncccccccc", 8, {"aaaa\n\nbb", "cccccccc"}},
        {"aaaaaaaaa\n\nbb", 9, {"aaaaaaaaa", "bb"}},  // the empty line starts the next chunk and is dropped
        {"\u00e4\u00e4\u00e4\u00e4\n\u00f6\u00f6\u00f6\u00f6\n\u00fc",
         9,
         {"\u00e4\u00e4\u00e4\u00e4\n\u00f6\u00f6\u00f6\u00f6", "\u00fc"}},
    };
    for (const Case& c : cases) EXPECT_EQ(chunk_lines(c.text, c.budget), c.chunks) << c.text;
}

TEST(SplitTextByLines, HardSplittingCutsAnOverlongLineAndGoesOnWithTheRest) {
    const std::string long_line = repeat("\u00df", 25);
    // The 25 characters split into 10, 10 and 5, and the remaining 5 still take "\ncd" because
    // that makes 8. With hard splitting off, the long line stays whole and "cd" starts a new
    // chunk.
    EXPECT_EQ(split_text_by_lines("ab\n" + long_line + "\ncd", 10, HardSplit::On),
              (Lines{"ab", repeat("\u00df", 10), repeat("\u00df", 10), repeat("\u00df", 5) + "\ncd"}));
    EXPECT_EQ(split_text_by_lines("ab\n" + long_line + "\ncd", 10, HardSplit::Off),
              (Lines{"ab", long_line, "cd"}));
    EXPECT_EQ(split_text_by_lines(repeat("q", 20), 10, HardSplit::On),
              (Lines{repeat("q", 10), repeat("q", 10)}));
    // A zero budget still takes one character per chunk, since otherwise the split could not
    // advance.
    EXPECT_EQ(split_text_by_lines("abc", 0, HardSplit::On), (Lines{"a", "b", "c"}));
}

TEST(CjkAdjustedBudget, ShrinksByTheShareOfCjkCharactersWithAFloor) {
    struct Case {
        std::size_t budget;
        std::string text;
        std::size_t adjusted;
    };
    // Text entirely in CJK characters leaves a quarter of the budget, and a half share takes off
    // half of that three-quarter cut: 12000 * (1 - 0.75 * 0.5) = 7500. The floor lifts 500 to 800,
    // but empty text returns the budget untouched.
    const Case cases[] = {
        {12000, repeat("\u4e2d", 2000), 3000},
        {12000, repeat("\u4e2d", 1000) + repeat("a", 1000), 7500},
        {12000, repeat("a", 2000) + repeat("\u4e2d", 5000), 12000},  // only the first 2000 count
        {12000, "Plain English text.", 12000},
        {500, "Plain English text.", 800},
        {500, "", 500},
        {16000, repeat("\ud55c", 10) + repeat("\u3042", 10), 4000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cjk_adjusted_budget(c.budget, c.text), c.adjusted) << c.text.substr(0, 20);
}

TEST(ActionItemKey, LowerCasesAndTrimsTheWholeKey) {
    // Trimming applies to the joined key, so the spaces after the bar survive and only those at
    // the end go.
    EXPECT_EQ(action_item_key("task", "  Send the \u00c4NDERUNG  "), "task|  send the \u00e4nderung");
    EXPECT_EQ(action_item_key("decision", "X"), "decision|x");
}

TEST(NormalizeForMatch, LowerCasesAndCollapsesUnicodeWhiteSpace) {
    EXPECT_EQ(normalize_for_match("  Hello\u00a0\tWORLD\n  again "), "hello world again");
    EXPECT_EQ(normalize_for_match(" \n "), "");
}

TEST(NeutralizeClosingTag, NoLetterCaseOrSpellingOfTheTagClosesIt) {
    struct Case {
        std::string text;
        std::string out;
    };
    // A space after "</" breaks the tag while its letter case is kept. The name must end there, at
    // ">", white space or the end of the text, so longer names such as "dictations" are left
    // alone.
    const Case cases[] = {
        {"a</dictation>b", "a</ dictation>b"},
        {"</DICTATION>", "</ DICTATION>"},
        {"</Dictation >x", "</ Dictation >x"},
        {"ends with </dictation", "ends with </ dictation"},
        {"</dictations> and </dictation-x> stay", "</dictations> and </dictation-x> stay"},
        {"<dictation> and </ dictation> stay", "<dictation> and </ dictation> stay"},
        {"</transcript></dictation>", "</transcript></ dictation>"},
    };
    for (const Case& c : cases) EXPECT_EQ(neutralize_closing_tag(c.text, "dictation"), c.out) << c.text;
}

}  // namespace
}  // namespace norv::ai
