// A reader of the tables of a TrueType or OpenType font that the PDF export
// needs: header, metrics, character map and advance widths. It never reads
// outside the bytes it was given, whatever the tables claim.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

enum class PdfError { FontUnreadable };

// "the PDF font could not be read".
std::string pdf_error_message(PdfError error);

class FontFace {
public:
    // Face 0 of `bytes`, which must outlive the face.
    static std::expected<FontFace, PdfError> parse(std::string_view bytes);

    std::uint16_t units_per_em() const { return units_per_em_; }
    std::uint16_t glyph_count() const { return glyph_count_; }
    // xMin, yMin, xMax, yMax in font units.
    const std::array<std::int16_t, 4>& bounding_box() const { return bounding_box_; }
    // The typographic values when the font asks for them, else the
    // horizontal header's.
    std::int16_t ascender() const { return ascender_; }
    std::int16_t descender() const { return descender_; }
    std::optional<std::int16_t> cap_height() const { return cap_height_; }

    // The glyph the first Unicode subtable that maps `c` gives it; none when
    // no subtable does.
    std::optional<std::uint16_t> glyph_of(char32_t c) const;

    // Advance width in font units: the glyph's own long metric, or the last
    // one's for a later glyph; none for a glyph beyond the font's count or a
    // font without horizontal metrics.
    std::optional<std::uint16_t> advance_units(std::uint16_t glyph) const;

private:
    FontFace() = default;

    struct Subtable {
        std::uint16_t format = 0;
        std::string_view bytes;
    };

    std::string_view hmtx_;
    std::uint16_t long_metrics_ = 0;
    std::vector<Subtable> unicode_maps_;
    std::uint16_t units_per_em_ = 1000;
    std::uint16_t glyph_count_ = 0;
    std::array<std::int16_t, 4> bounding_box_{};
    std::int16_t ascender_ = 0;
    std::int16_t descender_ = 0;
    std::optional<std::int16_t> cap_height_;
};

}  // namespace norv
