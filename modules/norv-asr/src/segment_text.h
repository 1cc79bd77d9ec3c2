// The text rules of brund-support/text.h with a shortcut for ASCII, which is
// most of what engines return: an ASCII byte is always a whole character, so
// the shortcut gives the same answers and leaves everything else to ICU.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "brund-support/text.h"

namespace norv::segment_text {

inline bool is_ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

inline bool letter_or_digit(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return brund::is_letter_or_digit(c);
}

inline brund::Utf8Char next_char(std::string_view text, std::size_t at) {
    if (is_ascii(text[at])) return {static_cast<char32_t>(text[at]), 1, true};
    return brund::decode_utf8(text, at);
}

inline std::string to_lower(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), is_ascii)) return brund::ascii_lower(text);
    return brund::to_lower(text);
}

}  // namespace norv::segment_text
