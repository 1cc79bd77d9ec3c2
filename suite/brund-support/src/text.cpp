/*
 * Works on UTF-8 text held in byte strings: it decodes, checks, repairs, trims, splits, case-maps,
 * truncates and quotes it. Most walks over the text go through decode_utf8, which gives a value,
 * the number of bytes used and whether they were well formed; callers advance by that size, so
 * they agree on where a character ends even in damaged input. ICU supplies the decoding, the full
 * case mappings and the properties of non-ASCII characters. Functions that return a string_view
 * point into the caller's bytes, so the result must not outlive them.
 */
#include "brund-support/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace brund {

namespace {

constexpr char32_t replacement_char = 0xFFFD;

// "" is ICU's root locale: no Turkish dotless i or other language rules.
constexpr const char* root_locale = "";

enum class CaseDirection { Lower, Upper };

// The whole text goes to ICU in one call, so rules that look at neighbours apply: a capital sigma
// at the end of a word lowers to the final form. The result may differ in length from the input,
// so the reserved size is only a first guess.
std::string map_case(std::string_view text, CaseDirection direction) {
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
    if (direction == CaseDirection::Lower) {
        icu::CaseMap::utf8ToLower(root_locale, 0, piece, sink, nullptr, status);
    } else {
        icu::CaseMap::utf8ToUpper(root_locale, 0, piece, sink, nullptr, status);
    }
    // ICU passes ill-formed bytes through; a failure here can only be an
    // allocation failure, and the unmapped text is the sensible answer.
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    return out;
}

// Maps the character on its own, without neighbours, so a capital sigma lowers to the ordinary
// form here. One character can become several: U+00DF in upper case appends "SS".
void append_char_mapped(std::string& out, char32_t c, CaseDirection direction) {
    std::string one;
    append_utf8(one, c);
    out += map_case(one, direction);
}

bool is_ascii_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

// Bytes of multi-byte characters are all 0x80 or above, outside A to Z, so folding byte by byte
// leaves them intact.
char fold_ascii(char c) {
    return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// The offset must be less than text.size(): the macro reads its first byte without checking the
// length. In return the size is at least 1, which is what makes the callers' loops end.
Utf8Char decode_utf8(std::string_view text, std::size_t offset) {
    // ICU's macros work on int32_t lengths; a character never needs more
    // than four bytes, so a window of the text is enough.
    const std::size_t window = std::min<std::size_t>(text.size() - offset, 4);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + offset);
    std::int32_t index = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, index, static_cast<std::int32_t>(window), c);
    // The macro reports ill-formed input as a negative value, with the index past the bytes it
    // rejected. E2 82 followed by 'A' gives size 2, and 'A' is decoded next. The flag is needed
    // because a genuine U+FFFD in the text has the same value as damage.
    if (c < 0) {
        return Utf8Char{replacement_char, static_cast<std::size_t>(index), false};
    }
    return Utf8Char{static_cast<char32_t>(c), static_cast<std::size_t>(index), true};
}

bool is_utf8(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        // Eight ASCII bytes at a time, as most of a long text is.
        if (std::uint64_t word = 0; offset + 8 <= text.size()) {
            // Copied rather than read through a cast pointer, because the offset need not be
            // aligned for a 64-bit load.
            std::memcpy(&word, text.data() + offset, 8);
            // The mask picks the top bit of each byte, so byte order does not matter. If one is
            // set, the steps below take a single character and the next round tries a word again.
            if ((word & 0x8080808080808080ULL) == 0) {
                offset += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[offset]) < 0x80) {
            ++offset;
            continue;
        }
        const Utf8Char c = decode_utf8(text, offset);
        if (!c.well_formed) {
            return false;
        }
        offset += c.size;
    }
    return true;
}

// Each ill-formed group becomes one U+FFFD, so E2 82 'A' turns into U+FFFD 'A'. The replacement
// takes three bytes, so the output can be longer than the input.
std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8Char c = decode_utf8(text, offset);
        if (c.well_formed) {
            out.append(text.substr(offset, c.size));
        } else {
            append_utf8(out, replacement_char);
        }
        offset += c.size;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    // Surrogates and values past the last code point have no UTF-8 form; replacing them first
    // keeps the appended bytes well formed for every argument.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = replacement_char;
    }
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+20AC, for example, splits into 2, 0x02 and 0x2C, giving E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The end of the text counts as a boundary, anything past it does not. Inside, only the one byte
// is looked at: a continuation byte has the form 10xxxxxx.
bool is_char_boundary(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) {
        return offset == text.size();
    }
    return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

bool is_white_space(char32_t c) {
    // Trimming stored times and ids asks this of every character: the ASCII
    // ones are answered without a call into ICU.
    if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_letter_or_digit(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) {
        return true;
    }
    // The alphabetic property leaves out most numbers, so they are accepted by category, including
    // signs such as U+00BD, the fraction one half.
    switch (u_charType(cp)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

// Counts code points, not what a reader sees as one letter: a combining accent counts separately.
// An ill-formed group counts as one, the same unit truncate_chars uses.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += decode_utf8(text, i).size) {
        ++count;
    }
    return count;
}

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Char ch = decode_utf8(text, i);
        // Damaged bytes count as content and are not trimmed away.
        if (!ch.well_formed || !is_white_space(ch.value)) {
            break;
        }
        i += ch.size;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    // Walk forward so that ill-formed bytes are grouped exactly as the
    // decoder groups them; remember where the trailing white space began.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char ch = decode_utf8(text, i);
        i += ch.size;
        if (!ch.well_formed || !is_white_space(ch.value)) {
            // For "a b " the end moves to 1 and then to 3, so the inner space stays. Text that is
            // all white space leaves it at 0 and gives an empty view.
            end = i;
        }
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    bool in_piece = false;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char ch = decode_utf8(text, i);
        const bool space = ch.well_formed && is_white_space(ch.value);
        if (space && in_piece) {
            pieces.push_back(text.substr(start, i - start));
            in_piece = false;
        } else if (!space && !in_piece) {
            start = i;
            in_piece = true;
        }
        i += ch.size;
    }
    // A piece that runs to the end of the text has no white space after it to close it.
    if (in_piece) {
        pieces.push_back(text.substr(start));
    }
    return pieces;
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    for (const std::string_view piece : split_white_space(text)) {
        // Pieces are never empty, so an empty output reliably means that this is the first one.
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.append(piece);
    }
    return out;
}

std::string to_lower(std::string_view text) {
    return map_case(text, CaseDirection::Lower);
}

std::string to_upper(std::string_view text) {
    return map_case(text, CaseDirection::Upper);
}

void append_char_lower(std::string& out, char32_t c) {
    append_char_mapped(out, c, CaseDirection::Lower);
}

void append_char_upper(std::string& out, char32_t c) {
    append_char_mapped(out, c, CaseDirection::Upper);
}

// Only the first character changes, and it may grow: U+00DF followed by "a" gives "SSa". An
// ill-formed start is copied as it is.
std::string upper_first(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const Utf8Char first = decode_utf8(text, 0);
    std::string out;
    if (first.well_formed) {
        append_char_upper(out, first.value);
    } else {
        out.append(text.substr(0, first.size));
    }
    out.append(text.substr(first.size));
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = fold_ascii(c);
    }
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    // ASCII folding keeps the length, so different sizes can never match.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold_ascii(a[i]) != fold_ascii(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + decode_utf8(text, end).size;
        // A character that would cross the limit is left out whole: 'a' followed by a three-byte
        // character, cut to 3 bytes, gives just "a".
        if (next > max_bytes) {
            break;
        }
        end = next;
    }
    return text.substr(0, end);
}

std::string_view truncate_chars(std::string_view text, std::size_t max_chars) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < max_chars && end < text.size(); ++n) {
        end += decode_utf8(text, end).size;
    }
    return text.substr(0, end);
}

std::string quoted_shell_word(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and a new quote opened: it's becomes 'it'\''s'. Empty text still yields a
            // word, ''.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string debug_quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (const char ch : text) {
        // Unsigned, so that bytes from 0x80 up are not taken for control characters and UTF-8
        // passes through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xf];
                    out += '}';
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace brund
