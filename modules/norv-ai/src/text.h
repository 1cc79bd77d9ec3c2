// Cutting, splitting and sizing transcript text before it goes into a
// prompt. Lengths are characters (Unicode scalar values); no operation ever
// splits a character. Line breaks are "\n" alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norv::ai {

// The first n characters, a view into `text`; all of it when shorter.
std::string_view prefix_chars(std::string_view text, std::size_t n);

// The same, cut in place.
std::string cut_chars(std::string text, std::size_t n);

// The whole text when it has at most head + tail characters; otherwise the
// complete lines of the first `head` characters, the omitted-middle marker
// on a line of its own, and the complete lines of the last `tail`.
std::string head_tail_excerpt(std::string_view text, std::size_t head, std::size_t tail);

// Whole lines packed in order into chunks of at most `budget` characters
// (the joining line breaks count); a longer line is a chunk of its own and
// empty lines at the start of a chunk are dropped.
std::vector<std::string> chunk_lines(std::string_view text, std::size_t budget);

enum class HardSplit { Off, On };

// As chunk_lines, except that with HardSplit::On a line longer than
// `max_chars` is cut into pieces of exactly `max_chars` characters and its
// remainder starts the next piece, so no piece is over the limit.
std::vector<std::string> split_text_by_lines(std::string_view text, std::size_t max_chars, HardSplit hard);

// The budget shrunk by the share of Chinese, Japanese and Korean characters
// among the first 2000 of `text` (those need more tokens per character),
// never below 800; unchanged for an empty text.
std::size_t cjk_adjusted_budget(std::size_t budget, std::string_view text);

// "{kind}|{text}" lower-cased and trimmed: two action items with the same
// key are the same item.
std::string action_item_key(std::string_view kind_word, std::string_view text);

// Lower-cased with runs of white space made one space and the ends trimmed:
// the form in which quotes are looked up in a transcript.
std::string normalize_for_match(std::string_view text);

// `text` with every closing tag of `name` ("</name>", in any letter case and
// also without its ">") written with a space after the slash, "</ name>", so
// outside text cannot end the tag that wraps it in a prompt.
std::string neutralize_closing_tag(std::string_view text, std::string_view name);

// The answer without the reasoning blocks some models put first
// ("<think>...</think>"), trimmed; empty when such a block never closes.
std::string_view strip_think_blocks(std::string_view answer);

}  // namespace norv::ai
