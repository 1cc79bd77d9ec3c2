/*
 * Checks how meeting titles become file name stems and how the id and extension are added. The
 * tables and long inputs pin down the replaced characters, the reserved device names, the two
 * length limits and the fallback name for titles with nothing left.
 */
#include "norv-export/file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace norv {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(FileNames, TitlesBecomeSafeStems) {
    struct Case {
        std::string title;
        std::string stem;
    };
    // A run of blanks and forbidden characters becomes one hyphen, so ": " and " / " each give
    // one. A hyphen in the title is kept as it is, which is why "a - b" gives three. Dots go only
    // at the end. Reserved names match without regard to case and also before an extension, and
    // get an underscore at the end of the whole stem; COM0 and COM10 are not reserved.
    const Case cases[] = {
        {"", "Meeting"},
        {"   ", "Meeting"},
        {"...", "Meeting"},
        {"???", "Meeting"},
        {"\t\n\t\r\n", "Meeting"},
        {"\u200b \u00ad\u2060 \ufeff", "Meeting"},
        {"Q3: Plan / Review", "Q3-Plan-Review"},
        {"x*y|z", "x-y-z"},
        {"a\tb\nc", "a-b-c"},
        {"<a>\"b\"%c\\d", "a-b-c-d"},
        {"Weekly sync.", "Weekly-sync"},
        {"Plan 2.0 kickoff", "Plan-2.0-kickoff"},
        {"Café Übersicht", "Café-Übersicht"},
        {"Größe & Maß (#3) [Entwurf]", "Größe-&-Maß-(#3)-[Entwurf]"},
        {"会議 メモ", "会議-メモ"},
        {"zero\u200bwidth", "zero-width"},
        {"no\u00a0break\u3000ideographic\u2028line", "no-break-ideographic-line"},
        {"ctl\x7f\u0085mid", "ctl-mid"},
        {"a - b", "a---b"},
        {"-start-", "-start-"},
        {"  -  ", "-"},
        {"con", "con_"},
        {"nul.txt", "nul.txt_"},
        {"lpt9", "lpt9_"},
        {"Com1.notes", "Com1.notes_"},
        {"AUX", "AUX_"},
        {"COM10", "COM10"},
        {"COM0", "COM0"},
        {"console", "console"},
        {"😀 party", "😀-party"},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_file_name(c.title), c.stem) << c.title;
}

// Two limits hold at once: 150 characters and 200 bytes. For ASCII titles the character limit is
// reached first.
TEST(FileNames, LongTitlesAreCutAtWholeCharacters) {
    const std::string letters = repeat("a", 200);
    EXPECT_EQ(sanitize_file_name(letters), repeat("a", 150));
    EXPECT_EQ(sanitize_file_name(repeat("a", 150) + "..."), repeat("a", 150));
    // A separator right at the cut stays as the last hyphen.
    EXPECT_EQ(sanitize_file_name(repeat("a", 149) + " bcd"), repeat("a", 149) + "-");
    // A cut that leaves dots at the end drops them.
    EXPECT_EQ(sanitize_file_name(repeat("a", 148) + "...b"), repeat("a", 148));
}

TEST(FileNames, LongNonLatinTitlesStayWithinAFileNameLength) {
    // 150 characters of 4 bytes would be 600 bytes: more than a file name
    // holds once "-<id>.md" is added.
    const std::string stem = sanitize_file_name(repeat("😀", 160));
    // 50 characters of 4 bytes fill the 200 bytes exactly.
    EXPECT_EQ(stem, repeat("😀", 50));
    const std::string german = sanitize_file_name(repeat("ä", 160));
    // 100 characters of 2 bytes fill the same 200 bytes.
    EXPECT_EQ(german, repeat("ä", 100));
    // The byte limit never splits a character.
    EXPECT_EQ(sanitize_file_name("x" + repeat("😀", 60)), "x" + repeat("😀", 49));
    // 66 characters of 3 bytes and the hyphen take 199 bytes; one more character would need 202.
    EXPECT_EQ(sanitize_file_name(repeat("会", 66) + " " + repeat("会", 10)), repeat("会", 66) + "-");
}

TEST(FileNames, ExportNamesJoinStemAndId) {
    EXPECT_EQ(markdown_export_file_name("Q3: Plan", 42), "Q3-Plan-42.md");
    EXPECT_EQ(export_file_stem("Q3: Plan", 42), "Q3-Plan-42");
    // An empty title still gets the id after the fallback stem, and an id of 0 is printed.
    EXPECT_EQ(export_file_stem("", 0), "Meeting-0");
}

}  // namespace
}  // namespace norv
