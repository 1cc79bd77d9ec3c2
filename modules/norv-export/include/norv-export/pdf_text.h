// Measuring and wrapping text in the PDF's font: one character is one
// glyph, with no shaping and no kerning; characters the font lacks are
// drawn and measured as its "?".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norv-export/font_face.h"

namespace norv {

// The glyph of "?", or glyph 0 when the font has none.
std::uint16_t fallback_glyph(const FontFace& face);

// The glyph drawn for `c`.
std::uint16_t pdf_glyph(const FontFace& face, char32_t c, std::uint16_t fallback);

// In thousandths of an em; 500 for a glyph the metrics do not cover.
float glyph_advance(const FontFace& face, std::uint16_t glyph);

// The width of `text` at `size` points, every character counted once.
float text_width(const FontFace& face, std::string_view text, float size);

// Lines of at most `max_width` points, broken at white space (runs of it are
// one break) and, for a word wider than the line, between characters; a
// character wider than the line stands alone. Never empty: an empty or
// all-blank text is one empty line.
std::vector<std::string> wrap_text(const FontFace& face, std::string_view text, float size, float max_width);

}  // namespace norv
