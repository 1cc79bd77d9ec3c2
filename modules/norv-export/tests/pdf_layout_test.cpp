/*
 * Checks where layout_pdf_blocks and place_lines put text, as runs with position, size, grey level
 * and weight. Coordinates are in points with y growing upwards: text starts below 786, each line
 * first subtracts its gap and height, and a line that would fall below 56 moves to a new page.
 * Expected widths come from text_width on the same font face.
 */
#include "norv-export/pdf_layout.h"

#include <gtest/gtest.h>

#include "norv-export/pdf_font.h"
#include "norv-export/pdf_text.h"

namespace norv {
namespace {

using namespace pdf_block;

// Parsed on the first call and shared by the tests that need a face.
const FontFace& layout_font() {
    static const FontFace face = *FontFace::parse(pdf_font());
    return face;
}

TEST(PdfLayout, TitleStartsAtTheTopAndEmptyTextsKeepTheirLine) {
    const std::vector<PdfBlock> blocks{Title{""}, Meta{"m"}};
    const auto pages = layout_pdf_blocks(layout_font(), blocks);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0],
              (PdfPage{{"", 56, 761, 20, 0, true}, {"m", 56, 761 - 4 - 13.775f, 9.5f, 0.4f, false}}));
}

TEST(PdfLayout, ListItemsAndTranscriptLinesGetTheirRuns) {
    const std::vector<PdfBlock> blocks{ListItem{"☐", "Plan", 3},
                                       TranscriptLine{"00:12", "Anna", "Hello there"}};
    const auto pages = layout_pdf_blocks(layout_font(), blocks);
    ASSERT_EQ(pages.size(), 1u);
    // 10.5 and 9.5 point text take 1.45 times their size per line, 15.225 and 13.775; 2.5 and 3
    // are the gaps before the blocks. This gives 768.275 and 751.5.
    const float list_y = 786 - 2.5f - 15.225f;
    const float line_y = list_y - 3 - 13.775f;
    // Measured with the trailing space that the "Anna:" run drops, so the speech starts one space
    // after the label.
    const float label = text_width(layout_font(), "Anna: ", 9.5f);
    EXPECT_EQ(pages[0], (PdfPage{{"☐", 98, list_y, 10.5f, 0.1f, false},
                                 {"Plan", 112, list_y, 10.5f, 0.1f, false},
                                 {"00:12", 56, line_y, 9.5f, 0.45f, false},
                                 {"Anna:", 96, line_y, 9.5f, 0.1f, true},
                                 {"Hello there", 96 + label, line_y, 9.5f, 0.1f, false}}));
    // A level-3 item wraps at 427 points.
    const std::string words =
        "Sehr lange Aufzählung mit vielen Wörtern, die nicht auf eine Zeile passt, "
        "weil sie über die Spalte hinausgeht und umbrechen muss.";
    const auto wrapped = layout_pdf_blocks(layout_font(), std::vector<PdfBlock>{ListItem{"•", words, 3}});
    ASSERT_GT(wrapped[0].size(), 2u);
    // Run 0 is the bullet at 98; the wrapped lines from index 1 on share the indent of 112.
    for (std::size_t i = 1; i < wrapped[0].size(); ++i) {
        EXPECT_EQ(wrapped[0][i].x, 112);
        EXPECT_LE(text_width(layout_font(), wrapped[0][i].text, 10.5f), 427.0f);
    }
}

TEST(PdfLayout, ALabelThatCannotStartTheFirstLineIsPrintedPlain) {
    // The first word does not fit beside the label, so the first line is
    // "Anna:" alone, which does not start with "Anna: ".
    const std::string word(80, 'w');
    const auto pages =
        layout_pdf_blocks(layout_font(), std::vector<PdfBlock>{TranscriptLine{"01:00", "Anna", word}});
    ASSERT_GE(pages[0].size(), 3u);
    EXPECT_EQ(pages[0][1].text, "Anna:");
    EXPECT_FALSE(pages[0][1].bold);
    EXPECT_EQ(pages[0][1].x, 96);
}

TEST(PdfLayout, LinesThatWouldPassTheBottomOpenANewPage) {
    std::vector<PdfPage> pages;
    float y = 80;
    // Starts without a page, so the first line has to create one: 80 - 5 - 10 = 65.
    place_lines(pages, y, {{PdfTextRun{"a"}}, {PdfTextRun{"b"}}, {PdfTextRun{"c"}}}, 5, 10);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].size(), 1u);
    EXPECT_FLOAT_EQ(pages[0][0].y, 65);
    // 65 - 10 is below 56: "b" opens the next page without the gap.
    EXPECT_FLOAT_EQ(pages[1][0].y, 776);
    EXPECT_FLOAT_EQ(pages[1][1].y, 766);
    // y comes back as the position of the last line, where the next block goes on.
    EXPECT_FLOAT_EQ(y, 766);
}

}  // namespace
}  // namespace norv
