#include "norv-export/pdf_text.h"

#include <gtest/gtest.h>

#include "norv-export/pdf_font.h"

namespace norv {
namespace {

const FontFace& font() {
    static const FontFace face = *FontFace::parse(pdf_font());
    return face;
}

TEST(PdfText, WidthsSumTheAdvancesAndMissingCharactersCountAsTheQuestionMark) {
    const float a = text_width(font(), "a", 10.0f);
    EXPECT_GT(a, 0.0f);
    EXPECT_FLOAT_EQ(text_width(font(), "aaa", 10.0f), 3 * a);
    EXPECT_FLOAT_EQ(text_width(font(), "a", 20.0f), 2 * a);
    EXPECT_FLOAT_EQ(text_width(font(), "", 10.0f), 0.0f);
    const float question = text_width(font(), "?", 10.0f);
    EXPECT_FLOAT_EQ(text_width(font(), "会😀☐", 10.0f), 3 * question);
    EXPECT_EQ(pdf_glyph(font(), U'😀', fallback_glyph(font())), *font().glyph_of(U'?'));
    EXPECT_FLOAT_EQ(glyph_advance(font(), font().glyph_count()), 500.0f);
}

TEST(PdfText, WrappingBreaksBetweenWordsThenBetweenCharacters) {
    const float size = 10.5f;
    const auto width = [&](std::string_view text) { return text_width(font(), text, size); };
    // Exactly the column: one line.
    EXPECT_EQ(wrap_text(font(), "Grüße aus", size, width("Grüße aus")),
              (std::vector<std::string>{"Grüße aus"}));
    EXPECT_EQ(wrap_text(font(), "Grüße aus", size, width("Grüße aus") - 0.01f),
              (std::vector<std::string>{"Grüße", "aus"}));
    // Runs of white space and line breaks are one break; ends are dropped.
    EXPECT_EQ(wrap_text(font(), "  a \n\t b  ", size, 1000.0f), (std::vector<std::string>{"a b"}));
    EXPECT_EQ(wrap_text(font(), "", size, 100.0f), (std::vector<std::string>{""}));
    EXPECT_EQ(wrap_text(font(), " \n ", size, 100.0f), (std::vector<std::string>{""}));

    // A word wider than the column is cut between characters, and its last
    // part goes on with the next word.
    const std::string long_word(60, 'm');
    const float column = width(std::string(25, 'm'));
    const auto lines = wrap_text(font(), "x " + long_word + " y", size, column);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "x");
    EXPECT_EQ(lines[1], std::string(25, 'm'));
    EXPECT_EQ(lines[2], std::string(25, 'm'));
    EXPECT_EQ(lines[3], std::string(10, 'm') + " y");
    // A character wider than the column stands alone.
    EXPECT_EQ(wrap_text(font(), "äää", size, 1.0f), (std::vector<std::string>{"ä", "ä", "ä"}));
    for (const std::string& line : wrap_text(font(), "Ünïcödé text with Ελληνικά and кириллица", size, 60.0f))
        EXPECT_LE(width(line), 60.0f) << line;
}

}  // namespace
}  // namespace norv
