/*
 * Joins dictated pieces into running text and cuts a short preview from its end.
 * append_dictation_text trims a piece, then looks at the last character of the text and the first
 * of the piece to decide on a space between them. The work is done on whole UTF-8 characters,
 * because stepping by bytes could split one.
 */
#include "norv-core/dictation_text.h"

#include <algorithm>
#include <array>

#include "brund-support/text.h"

namespace norv {

namespace {

// Line feeds are kept as content, so a piece that is just a line break still gets appended.
bool is_trimmed_space(char32_t c) {
    return c != U'\n' && brund::is_white_space(c);
}

// White space other than line feed, stripped from the start and then the end.
std::string_view trim_keeping_line_feeds(std::string_view piece) {
    std::size_t start = 0;
    while (start < piece.size()) {
        brund::Utf8Char c = brund::decode_utf8(piece, start);
        if (!c.well_formed || !is_trimmed_space(c.value)) break;
        start += c.size;
    }
    piece.remove_prefix(start);
    std::size_t end = piece.size();
    while (end > 0) {
        // Steps back from the last byte to the start of its character. With a two-byte space at
        // bytes 1 and 2, begin goes from 2 to 1, and 1 + 2 == 3 confirms that it reaches the end.
        std::size_t begin = end - 1;
        while (begin > 0 && !brund::is_char_boundary(piece, begin)) --begin;
        brund::Utf8Char c = brund::decode_utf8(piece.substr(0, end), begin);
        if (!c.well_formed || begin + c.size != end || !is_trimmed_space(c.value)) break;
        end = begin;
    }
    return piece.substr(0, end);
}

char32_t last_char(std::string_view text) {
    // text must not be empty, or size() - 1 would wrap around; the caller checks this.
    std::size_t begin = text.size() - 1;
    while (begin > 0 && !brund::is_char_boundary(text, begin)) --begin;
    brund::Utf8Char c = brund::decode_utf8(text, begin);
    // Trailing bytes that do not form a character are no mark either.
    return (c.well_formed && begin + c.size == text.size()) ? c.value : U'\uFFFD';
}

constexpr std::array<char32_t, 8> attaching_after = {U'(', U'-',      U'/',      U'[',
                                                     U'{', U'\u00AB', U'\u2013', U'\u201E'};
constexpr std::array<char32_t, 17> attaching_before = {
    U' ', U'!', U'%', U'\'',     U')',      U',',      U'.',      U':',      U';',
    U'?', U']', U'}', U'\u2019', U'\u201C', U'\u201D', U'\u2026', U'\u00BB',
};

template <std::size_t N>
bool contains(const std::array<char32_t, N>& set, char32_t c) {
    return std::find(set.begin(), set.end(), c) != set.end();
}

bool needs_space(char32_t last, char32_t first) {
    // "Hello" and "world" get a space; "Hello" and "," do not, nor do "(" and "x".
    if (brund::is_white_space(last) || contains(attaching_after, last)) return false;
    if (brund::is_white_space(first) || contains(attaching_before, first)) return false;
    return true;
}

}  // namespace

std::optional<std::string> append_dictation_text(std::string& text, std::string_view piece) {
    std::string_view trimmed = trim_keeping_line_feeds(piece);
    if (trimmed.empty()) return std::nullopt;
    std::string added;
    if (!text.empty()) {
        brund::Utf8Char first = brund::decode_utf8(trimmed, 0);
        if (needs_space(last_char(text), first.well_formed ? first.value : U'\uFFFD')) added.push_back(' ');
    }
    added.append(trimmed);
    // The returned string includes any space put in front, so it is exactly what text grew by.
    text += added;
    return added;
}

std::string dictation_tail_preview(std::string_view text, std::size_t limit) {
    const std::size_t count = brund::char_count(text);
    if (count <= limit) return std::string(text);

    std::size_t start = 0;
    // Skips whole characters: with 10 characters and a limit of 4, the first 6 go. The ellipsis
    // comes on top of the limit.
    for (std::size_t skipped = 0; skipped < count - limit; ++skipped)
        start += brund::decode_utf8(text, start).size;
    std::string_view tail = text.substr(start);

    for (std::size_t offset = 0; offset < tail.size();) {
        brund::Utf8Char c = brund::decode_utf8(tail, offset);
        if (c.well_formed && brund::is_white_space(c.value)) {
            // Drops a word cut at the front if little is lost. In "lo world again", 14 bytes, the
            // space at 2 is below 14 / 3 = 4, leaving "world again"; in "something else" the space
            // at 9 is too far in, so the tail stays whole.
            if (offset < tail.size() / 3) tail = brund::trim_start(tail.substr(offset));
            break;
        }
        offset += c.size;
    }
    return "\u2026" + std::string(tail);
}

}  // namespace norv
