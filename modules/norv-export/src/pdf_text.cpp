/*
 * Measures text and breaks it into lines with the advances of one font face. Characters are
 * decoded from UTF-8, mapped to glyphs with a fallback for missing ones, and their advances summed
 * in thousandths of the font size. text_width and wrap_text share these steps, so a line that
 * wrapping accepts has the same width when it is measured later.
 */
#include "norv-export/pdf_text.h"

#include "brund-support/text.h"

namespace norv {

// Without a question mark in the font this falls to glyph 0, which fonts reserve for missing
// characters.
std::uint16_t fallback_glyph(const FontFace& face) {
    return face.glyph_of(U'?').value_or(0);
}

std::uint16_t pdf_glyph(const FontFace& face, char32_t c, std::uint16_t fallback) {
    return face.glyph_of(c).value_or(fallback);
}

float glyph_advance(const FontFace& face, std::uint16_t glyph) {
    const auto units = face.advance_units(glyph);
    // A glyph without an advance counts as half the font size, so the sum can go on.
    if (!units) return 500.0f;
    // With 2048 units per em, an advance of 1024 gives 500.
    return static_cast<float>(*units) * 1000.0f / static_cast<float>(face.units_per_em());
}

float text_width(const FontFace& face, std::string_view text, float size) {
    const std::uint16_t fallback = fallback_glyph(face);
    float advances = 0.0f;
    for (std::size_t at = 0; at < text.size();) {
        const brund::Utf8Char c = brund::decode_utf8(text, at);
        at += c.size;
        advances += glyph_advance(face, pdf_glyph(face, c.value, fallback));
    }
    return size * advances / 1000.0f;
}

// Widths are summed character by character from the start of the line, as
// text_width does, so carrying the sum along gives the same value as
// measuring each candidate afresh without its quadratic cost.
std::vector<std::string> wrap_text(const FontFace& face, std::string_view text, float size, float max_width) {
    const std::uint16_t fallback = fallback_glyph(face);
    const auto advance_of = [&](char32_t c) { return glyph_advance(face, pdf_glyph(face, c, fallback)); };
    const auto fits = [&](float advances) { return size * advances / 1000.0f <= max_width; };
    const auto sum_over = [&](float sum, std::string_view piece) {
        for (std::size_t at = 0; at < piece.size();) {
            const brund::Utf8Char c = brund::decode_utf8(piece, at);
            at += c.size;
            sum += advance_of(c.value);
        }
        return sum;
    };
    const float space = advance_of(U' ');

    std::vector<std::string> lines;
    std::string current;
    float current_sum = 0.0f;
    for (const std::string_view word : brund::split_white_space(text)) {
        // The space counts only between two words; a word that opens a line is measured alone.
        const float candidate = current.empty() ? sum_over(0.0f, word) : sum_over(current_sum + space, word);
        if (fits(candidate)) {
            if (!current.empty()) current += ' ';
            current += word;
            current_sum = candidate;
            continue;
        }
        if (!current.empty()) {
            lines.push_back(std::move(current));
            // A moved-from string has no specified content, so it is cleared before it is used
            // again.
            current.clear();
            current_sum = 0.0f;
        }
        if (const float alone = sum_over(0.0f, word); fits(alone)) {
            current = std::string(word);
            current_sum = alone;
            continue;
        }
        // The word is wider than a whole line and is cut between characters. current is empty
        // here, and what remains after the last cut stays in it, so the next word can follow on
        // the same line.
        for (std::size_t at = 0; at < word.size();) {
            const brund::Utf8Char c = brund::decode_utf8(word, at);
            const std::string_view character = word.substr(at, c.size);
            at += c.size;
            const float longer = current_sum + advance_of(c.value);
            // A single character wider than max_width is still accepted on an empty line;
            // otherwise empty lines would be pushed before it.
            if (!fits(longer) && !current.empty()) {
                lines.push_back(std::move(current));
                current = std::string(character);
                current_sum = 0.0f + advance_of(c.value);
            } else {
                current += character;
                current_sum = longer;
            }
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    // Empty or blank text gives one empty line, so callers get at least one line.
    if (lines.empty()) lines.emplace_back();
    return lines;
}

}  // namespace norv
