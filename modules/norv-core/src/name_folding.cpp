#include "norv-core/name_folding.h"

#include <string_view>

#include "brund-support/text.h"

namespace norv {

namespace {

// U+00DF to U+00FC; NUL where the character stays.
constexpr char fold_table_bytes[] =
    "s"       // ß
    "aaaaaa"  // à á â ã ä å
    "\0"      // æ
    "c"       // ç
    "eeee"    // è é ê ë
    "iiii"    // ì í î ï
    "\0"      // ð
    "n"       // ñ
    "ooooo"   // ò ó ô õ ö
    "\0"      // ÷
    "o"       // ø
    "uuuu";   // ù ú û ü
constexpr std::string_view fold_table(fold_table_bytes, sizeof fold_table_bytes - 1);
constexpr char32_t fold_first = U'\u00DF';
static_assert(fold_table.size() == U'\u00FC' - fold_first + 1);

}  // namespace

std::string fold_char(char32_t c) {
    std::string lower;
    brund::append_char_lower(lower, c);
    std::string folded;
    folded.reserve(lower.size());
    for (std::size_t at = 0; at < lower.size();) {
        const brund::Utf8Char ch = brund::decode_utf8(lower, at);
        const bool in_table = ch.value >= fold_first && ch.value - fold_first < fold_table.size();
        if (in_table && fold_table[ch.value - fold_first] != '\0') {
            folded += fold_table[ch.value - fold_first];
        } else {
            folded.append(lower, at, ch.size);
        }
        at += ch.size;
    }
    return folded;
}

void push_folded_char(std::string& output, char32_t c) {
    output += fold_char(c);
}

}  // namespace norv
