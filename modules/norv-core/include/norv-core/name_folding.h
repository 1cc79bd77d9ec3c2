// The folding of participant names that the calendar compares by token:
// lower case, and the accented Latin letters from ß to ü as plain letters, so
// "José Müller" and "jose muller" fold alike.
#pragma once

#include <string>

namespace norv {

// The character's full lower-case mapping (one to three characters), with
// every character of the fold table then replaced by its plain letter: ß by
// s, à–å by a, ç by c, è–ë by e, ì–ï by i, ñ by n, ò–ö and ø by o, ù–ü by u (æ,
// ð and ÷ stay). Never empty; a value that is no scalar value folds to
// U+FFFD.
std::string fold_char(char32_t c);

// Appends the folded form of `c` to the name folded so far; a whole name is
// the folded forms of its characters, in order.
void push_folded_char(std::string& output, char32_t c);

}  // namespace norv
