#include "norv-export/pdf_text.h"

#include "brund-support/text.h"

namespace norv {

std::uint16_t fallback_glyph(const FontFace& face) {
    return face.glyph_of(U'?').value_or(0);
}

std::uint16_t pdf_glyph(const FontFace& face, char32_t c, std::uint16_t fallback) {
    return face.glyph_of(c).value_or(fallback);
}

float glyph_advance(const FontFace& face, std::uint16_t glyph) {
    const auto units = face.advance_units(glyph);
    if (!units) return 500.0f;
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

std::vector<std::string> wrap_text(const FontFace& face, std::string_view text, float size, float max_width) {
    std::vector<std::string> lines;
    std::string current;
    const auto fits = [&](std::string_view candidate) {
        return text_width(face, candidate, size) <= max_width;
    };
    for (const std::string_view word : brund::split_white_space(text)) {
        std::string candidate = current.empty() ? std::string(word) : current + " " + std::string(word);
        if (fits(candidate)) {
            current = std::move(candidate);
            continue;
        }
        if (!current.empty()) {
            lines.push_back(std::move(current));
            current.clear();
        }
        if (fits(word)) {
            current = std::string(word);
            continue;
        }
        for (std::size_t at = 0; at < word.size();) {
            const std::size_t size_of_char = brund::decode_utf8(word, at).size;
            const std::string_view character = word.substr(at, size_of_char);
            at += size_of_char;
            std::string longer = current + std::string(character);
            if (!fits(longer) && !current.empty()) {
                lines.push_back(std::move(current));
                current = std::string(character);
            } else {
                current = std::move(longer);
            }
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    if (lines.empty()) lines.emplace_back();
    return lines;
}

}  // namespace norv
