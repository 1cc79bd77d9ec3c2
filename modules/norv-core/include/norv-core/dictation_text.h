// Shaping a dictation's text as recognition hands it over in pieces. Pure
// functions; any thread may call them on its own data.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norv {

// Appends the piece, trimmed of white space other than line feeds, to text,
// with one space between them only where the characters on both sides call
// for it (punctuation and closing marks attach to the word before, a word
// attaches to an opening mark, hyphen or slash, nothing is put beside white
// space). Returns exactly what was appended, separator included; none, with
// text unchanged, when the trimmed piece is empty.
std::optional<std::string> append_dictation_text(std::string& text, std::string_view piece);

// The text itself when it has at most limit characters; otherwise "…" and
// its last limit characters, cut further to start at a word when the first
// white space lies within the first third of those characters' bytes.
std::string dictation_tail_preview(std::string_view text, std::size_t limit);

}  // namespace norv
