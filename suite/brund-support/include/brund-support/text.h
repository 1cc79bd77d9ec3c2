// Unicode text rules shared by every module. Texts are UTF-8 byte strings;
// ill-formed bytes are never dropped or replaced (to_valid_utf8 aside, which
// exists to replace them): every operation that copies or maps text passes
// them through unchanged, and counts each ill-formed sequence as one
// character.
//
// - White space is the Unicode White_Space property.
// - Letters and digits are the characters with the property Alphabetic or a
//   numeric general category (Nd, Nl, No).
// - Lower- and upper-casing use the full Unicode mappings of the root locale
//   (no language-specific rules).
// - Lengths in characters count Unicode scalar values.
// - Case-insensitive comparison folds the ASCII letters only.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brund {

// One decoded character of a UTF-8 text.
struct Utf8Char {
    char32_t value = 0;    // U+FFFD for an ill-formed sequence
    std::size_t size = 0;  // bytes taken from the text, at least 1
    bool well_formed = true;
};

// Decodes the character starting at byte `offset` of `text`. `offset` must be
// less than `text.size()`. An ill-formed sequence is reported with
// `well_formed == false` and the length of its maximal ill-formed prefix.
Utf8Char decode_utf8(std::string_view text, std::size_t offset);

// True when the whole text is well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short.
bool is_utf8(std::string_view text);

// The text with each ill-formed sequence (its maximal ill-formed prefix, as
// decode_utf8 groups it) replaced by one U+FFFD; a well-formed text comes
// back unchanged.
std::string to_valid_utf8(std::string_view text);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is
// appended as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// True when byte `offset` is the start of a character (or the end of the
// text), that is, not a continuation byte.
bool is_char_boundary(std::string_view text, std::size_t offset);

bool is_white_space(char32_t c);
bool is_letter_or_digit(char32_t c);

// Number of characters (Unicode scalar values).
std::size_t char_count(std::string_view text);

// White space removed at the start, the end, or both ends.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// The pieces of `text` between runs of white space, empty pieces dropped.
std::vector<std::string_view> split_white_space(std::string_view text);

// The pieces of `text` joined by single spaces: no white space at either end
// and every run inside replaced by one space.
std::string collapse_white_space(std::string_view text);

// Full lower-case mapping of a whole text, context rules (final sigma)
// included.
std::string to_lower(std::string_view text);

// Full upper-case mapping of a whole text.
std::string to_upper(std::string_view text);

// Full lower-case mapping of one character on its own, without context:
// capital sigma always becomes small sigma. Appended to `out`.
void append_char_lower(std::string& out, char32_t c);

// Full upper-case mapping of one character on its own (ß becomes "SS").
// Appended to `out`.
void append_char_upper(std::string& out, char32_t c);

// The text with only its first character upper-cased; the rest is kept.
std::string upper_first(std::string_view text);

// ASCII letters folded to lower case; every other byte is kept.
std::string ascii_lower(std::string_view text);

// Byte comparison after folding ASCII letters.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// The longest prefix of at most `max_bytes` bytes that ends on a character
// boundary.
std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes);

// The first `max_chars` characters (the whole text when it is shorter).
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

// The text as one word of a POSIX shell line, always in single quotes: an
// inner single quote closes, escapes and reopens them, so no character of
// the text means anything to the shell.
std::string quoted_shell_word(std::string_view text);

// `text` in double quotes with `"`, `\\`, line breaks, tabs and the other
// control bytes escaped (`\u{1b}`), so a log line stays one line.
std::string debug_quoted(std::string_view text);

}  // namespace brund
