/*
 * Makes file names out of titles. The title is decoded one character at a time; characters unfit
 * for a name, white space among them, turn into single hyphens between the kept parts, and the
 * text is cut to a character limit and a byte limit. Trailing dots, device names and an empty
 * result are handled after the cut, in that order. The export names then append the id, which
 * keeps apart meetings whose titles clean up to the same text.
 */
#include "norv-export/file_names.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "brund-support/text.h"

namespace norv {

namespace {

// Unicode general category Cf, as of the tables the names are checked
// against; invisible characters would make two names look alike.
constexpr std::array<std::pair<char32_t, char32_t>, 21> format_ranges{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

constexpr std::array<std::pair<char32_t, char32_t>, 10> white_space_ranges{{
    {0x0009, 0x000D},
    {0x0020, 0x0020},
    {0x0085, 0x0085},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

constexpr std::u32string_view forbidden = U"/\\?%*|\"<>:";

// Both limits hold at once: 150 one-byte letters reach the first, while three-byte characters stop
// at 66, which is 198 bytes, because a 67th would make 201.
constexpr std::size_t max_chars = 150;
constexpr std::size_t max_bytes = 200;

bool in_ranges(char32_t c, std::span<const std::pair<char32_t, char32_t>> ranges) {
    return std::ranges::any_of(ranges,
                               [c](const auto& range) { return c >= range.first && c <= range.second; });
}

bool is_separator(char32_t c) {
    return forbidden.find(c) != std::u32string_view::npos || c <= 0x1F || (c >= 0x7F && c <= 0x9F) ||
           in_ranges(c, format_ranges) || in_ranges(c, white_space_ranges);
}

// Windows reserves these names in any letter case, hence the lowering. The digit must be 1 to 9,
// so "COM1" matches and "com0" or "com10" does not.
bool is_reserved_device_name(std::string_view name) {
    const std::string lower = brund::ascii_lower(name);
    static constexpr std::array<std::string_view, 4> plain{"con", "prn", "aux", "nul"};
    if (std::ranges::find(plain, lower) != plain.end()) return true;
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
           lower[3] <= '9';
}

}  // namespace

std::string sanitize_file_name(std::string_view title) {
    std::string joined;
    bool pending_joint = false;
    std::size_t chars = 0;
    for (std::size_t at = 0; at < title.size();) {
        const brund::Utf8Char c = brund::decode_utf8(title, at);
        const std::string_view bytes = title.substr(at, c.size);
        at += c.size;
        if (is_separator(c.value)) {
            // A separator is held back until the next kept character arrives, so a run of them
            // gives one hyphen and leading ones give none: " A / B " becomes "A-B".
            pending_joint = !joined.empty();
            continue;
        }
        std::string piece;
        if (pending_joint) piece += '-';
        if (c.well_formed) {
            piece += bytes;
        } else {
            brund::append_utf8(piece, c.value);
        }
        // The cut keeps whole characters; a joint that would end the text
        // at the cut stays, as it would had the next character fitted.
        const std::size_t piece_chars = pending_joint ? 2 : 1;
        // With 149 characters kept and a hyphen due, 149 + 2 passes 150, so the next character is
        // dropped and the hyphen alone takes the last place.
        if (chars + piece_chars > max_chars || joined.size() + piece.size() > max_bytes) {
            if (pending_joint && chars < max_chars && joined.size() < max_bytes) joined += '-';
            break;
        }
        joined += piece;
        chars += piece_chars;
        pending_joint = false;
    }
    while (joined.ends_with('.')) joined.pop_back();
    if (is_reserved_device_name(std::string_view(joined).substr(0, joined.find('.')))) joined += '_';
    if (joined.empty()) return "Meeting";
    return joined;
}

std::string markdown_export_file_name(std::string_view title, std::int64_t id) {
    return sanitize_file_name(title) + "-" + std::to_string(id) + ".md";
}

std::string export_file_stem(std::string_view title, std::int64_t id) {
    // Drops the three bytes of ".md", so the stem stays identical to the Markdown export's name.
    std::string name = markdown_export_file_name(title, id);
    name.resize(name.size() - 3);
    return name;
}

}  // namespace norv
