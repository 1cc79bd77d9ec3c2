/*
 * Compares the font reader with FreeType on the embedded font, then feeds it damaged input. The
 * first test checks the header values, the character lookups and every glyph's advance against
 * FreeType. The second cuts the font at many lengths and uses whatever faces still parse.
 */
#include "norv-export/font_face.h"

#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <memory>

#include "norv-export/pdf_font.h"

namespace norv {
namespace {

// FreeType reads the same bytes as the oracle of the reader.
struct FreeTypeFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;

    // FreeType does not copy a memory font, so the bytes must outlive this object. The checks here
    // do not stop the test; on failure face stays null, which the caller has to test.
    explicit FreeTypeFace(std::string_view bytes) {
        EXPECT_EQ(FT_Init_FreeType(&library), 0);
        EXPECT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                     static_cast<FT_Long>(bytes.size()), 0, &face),
                  0);
    }
    ~FreeTypeFace() {
        // The face must go first, because FT_Done_FreeType also destroys the faces that the
        // library still owns.
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

TEST(FontFace, TheEmbeddedFontReadsAsFreeTypeReadsIt) {
    const std::string_view bytes = pdf_font();
    // A size check before parsing tells an empty or tiny embedded file from a fault in the reader.
    ASSERT_GT(bytes.size(), 10'000u);
    auto face = FontFace::parse(bytes);
    ASSERT_TRUE(face);
    FreeTypeFace oracle(bytes);
    ASSERT_NE(oracle.face, nullptr);

    EXPECT_EQ(face->units_per_em(), oracle.face->units_per_EM);
    EXPECT_EQ(face->glyph_count(), oracle.face->num_glyphs);
    EXPECT_EQ(face->bounding_box(),
              (std::array<std::int16_t, 4>{static_cast<std::int16_t>(oracle.face->bbox.xMin),
                                           static_cast<std::int16_t>(oracle.face->bbox.yMin),
                                           static_cast<std::int16_t>(oracle.face->bbox.xMax),
                                           static_cast<std::int16_t>(oracle.face->bbox.yMax)}));
    EXPECT_GT(face->ascender(), 0);
    EXPECT_LT(face->descender(), 0);

    // Latin, German and other accented letters, punctuation the documents
    // print, Greek, Cyrillic, and characters the font lacks (ballot boxes,
    // CJK, emoji).
    const std::u32string_view characters =
        U"?aAzZ09 äöüÄÖÜßẞéèêçñøåœ€·•–—„“”‘’…/()[]:ΩαЖж☐☑会😀\u00a0\U0010FFFF";
    for (const char32_t c : characters) {
        const FT_UInt expected = FT_Get_Char_Index(oracle.face, c);
        // FT_Get_Char_Index returns 0 for a missing character, so an empty result is mapped to 0
        // for the comparison.
        EXPECT_EQ(face->glyph_of(c).value_or(0), expected) << static_cast<std::uint32_t>(c);
    }
    // That mapping makes a missing character look like glyph 0, so these lines test the optional
    // itself, for present characters and for one that is absent.
    EXPECT_TRUE(face->glyph_of(U'?'));
    EXPECT_TRUE(face->glyph_of(U'•'));
    EXPECT_TRUE(face->glyph_of(U'·'));
    EXPECT_FALSE(face->glyph_of(U'☐'));

    for (FT_Long glyph = 0; glyph < oracle.face->num_glyphs; ++glyph) {
        // FT_LOAD_NO_SCALE leaves the metrics in font units, the unit advance_units returns;
        // scaled metrics would not compare.
        ASSERT_EQ(FT_Load_Glyph(oracle.face, static_cast<FT_UInt>(glyph), FT_LOAD_NO_SCALE), 0);
        ASSERT_EQ(face->advance_units(static_cast<std::uint16_t>(glyph)),
                  static_cast<std::uint16_t>(oracle.face->glyph->metrics.horiAdvance))
            << glyph;
    }
    // Glyph numbers run from 0 to count - 1, so the count itself is the first one that must be
    // refused.
    EXPECT_FALSE(face->advance_units(face->glyph_count()));
}

TEST(FontFace, DamagedBytesAreRefusedAndNeverReadPastTheirEnd) {
    EXPECT_EQ(FontFace::parse("").error(), PdfError::FontUnreadable);
    EXPECT_EQ(FontFace::parse("not a font at all").error(), PdfError::FontUnreadable);
    EXPECT_EQ(pdf_error_message(PdfError::FontUnreadable), "the PDF font could not be read");
    // Every cut of the file either fails or gives a face whose lookups stay
    // inside the bytes (the sanitizer watches each read from a copy of
    // exactly that size).
    const std::string_view whole = pdf_font();
    // Every length up to 2048 is tried, then steps of 509 (2557, 3066 and so on), which covers the
    // start of the file closely and keeps the number of rounds small.
    for (std::size_t cut = 0; cut < whole.size(); cut += cut < 2048 ? 1 : 509) {
        const auto copy = std::make_unique<char[]>(cut);
        std::copy_n(whole.data(), cut, copy.get());
        auto face = FontFace::parse(std::string_view(copy.get(), cut));
        // Success is allowed for a cut file; only then are there lookups to try.
        if (!face) continue;
        for (const char32_t c : std::u32string_view(U"aä?会😀")) (void)face->glyph_of(c);
        for (std::uint16_t glyph = 0; glyph < face->glyph_count(); glyph += 7)
            (void)face->advance_units(glyph);
    }
}

}  // namespace
}  // namespace norv
