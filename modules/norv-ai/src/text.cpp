/*
 * Cuts, splits, measures and normalizes text by decoding UTF-8, so limits count characters while
 * the slicing itself works on byte offsets. Cutting rests on prefix_chars, and both chunking
 * functions share one line packer. The remaining helpers build comparison keys, defuse closing
 * tags and drop leading reasoning blocks. Nothing is shared between calls; functions that return a
 * string_view point into the caller's text, which must outlive the result.
 */
#include "text.h"

#include <cmath>
#include <limits>

#include "brund-support/text.h"

namespace norv::ai {

namespace {

constexpr std::string_view omitted_middle_marker = "\n[\u2026 middle of the meeting omitted \u2026]";
constexpr std::size_t cjk_sample_chars = 2000;
// The share of the budget lost when the whole sample is CJK: such a text keeps a quarter, a
// half-CJK one keeps 0.625.
constexpr double cjk_weight = 0.75;
constexpr std::size_t min_adjusted_budget = 800;

// The ranges are the unified ideographs, Hiragana with Katakana, Hangul syllables, and ideograph
// Extension A. Other characters, full-width punctuation among them, do not count.
bool is_cjk(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0x3400 && c <= 0x4DBF);
}

// Gives at least one line, even for an empty text, and a final line break yields an empty last
// line: "a\n" becomes "a" and "". The views point into the text.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Byte offset of character `index` (the end when the text is shorter).
std::size_t byte_offset_of_char(std::string_view text, std::size_t index) {
    std::size_t offset = 0;
    for (std::size_t i = 0; i < index && offset < text.size(); ++i)
        offset += brund::decode_utf8(text, offset).size;
    return offset;
}

}  // namespace

std::string_view prefix_chars(std::string_view text, std::size_t n) {
    return brund::truncate_chars(text, n);
}

std::string cut_chars(std::string text, std::size_t n) {
    // Only the size of the prefix is used, so shrinking the string that the view points into does
    // no harm.
    text.resize(prefix_chars(text, n).size());
    return text;
}

// With head and tail both 4, "aa\nbb\ncc\ndd" (11 characters) keeps "aa" and "dd": the head
// "aa\nb" and the tail "c\ndd" each lose their broken line.
std::string head_tail_excerpt(std::string_view text, std::size_t head, std::size_t tail) {
    const std::size_t n = brund::char_count(text);
    if (n <= head + tail) return std::string(text);
    std::string_view head_text = prefix_chars(text, head);
    if (const std::size_t cut = head_text.rfind('\n'); cut != std::string_view::npos)
        head_text = head_text.substr(0, cut);
    // The subtraction cannot wrap, because n is greater than head + tail here.
    std::string_view tail_text = text.substr(byte_offset_of_char(text, n - tail));
    // The line break itself is kept, as it separates the marker from the first tail line.
    if (const std::size_t cut = tail_text.find('\n'); cut != std::string_view::npos)
        tail_text = tail_text.substr(cut);
    std::string out;
    out.reserve(head_text.size() + omitted_middle_marker.size() + tail_text.size());
    out.append(head_text).append(omitted_middle_marker).append(tail_text);
    return out;
}

// With a limit of 5 and HardSplit::On, the lines "ab", "cd" and "efghijk" give "ab\ncd", "efghi"
// and "jk".
std::vector<std::string> split_text_by_lines(std::string_view text, std::size_t max_chars, HardSplit hard) {
    // A limit of 0 cannot hold a character; cut one at a time rather than
    // never end.
    const std::size_t cut_size = max_chars == 0 ? 1 : max_chars;
    std::vector<std::string> pieces;
    std::string current;
    std::size_t current_chars = 0;
    for (std::string_view line : split_lines(text)) {
        const std::size_t line_chars = brund::char_count(line);
        if (!current.empty() && current_chars + 1 + line_chars > max_chars) {
            pieces.push_back(std::move(current));
            current.clear();
            current_chars = 0;
        }
        // An empty line leaves current empty, so the next line comes through here again and the
        // empty one vanishes. A text of nothing but line breaks therefore gives no pieces.
        if (current.empty()) {
            std::size_t remaining = line_chars;
            if (hard == HardSplit::On) {
                // Strictly greater, so a line of exactly the limit stays whole and the remainder
                // is never empty; later lines may still be packed behind it.
                while (remaining > cut_size) {
                    const std::string_view part = prefix_chars(line, cut_size);
                    pieces.emplace_back(part);
                    line.remove_prefix(part.size());
                    remaining -= cut_size;
                }
            }
            current.assign(line);
            current_chars = remaining;
        } else {
            current.push_back('\n');
            current.append(line);
            current_chars += 1 + line_chars;
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

std::vector<std::string> chunk_lines(std::string_view text, std::size_t budget) {
    return split_text_by_lines(text, budget, HardSplit::Off);
}

// A budget of 4000 becomes 1000 for an all-Chinese sample and 3250 when a quarter of it is
// Chinese.
std::size_t cjk_adjusted_budget(std::size_t budget, std::string_view text) {
    std::size_t taken = 0;
    std::size_t cjk = 0;
    for (std::size_t offset = 0; offset < text.size() && taken < cjk_sample_chars; ++taken) {
        const brund::Utf8Char c = brund::decode_utf8(text, offset);
        // Malformed bytes still count towards the sample, only not as CJK.
        if (c.well_formed && is_cjk(c.value)) ++cjk;
        offset += c.size;
    }
    if (taken == 0) return budget;
    const double share = static_cast<double>(cjk) / static_cast<double>(taken);
    const double value = std::trunc(static_cast<double>(budget) * (1.0 - cjk_weight * share));
    std::size_t adjusted = 0;
    // Converting a double beyond the range of size_t is undefined behaviour, so huge budgets are
    // capped first.
    if (value >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
        adjusted = std::numeric_limits<std::size_t>::max();
    } else if (value > 0) {
        adjusted = static_cast<std::size_t>(value);
    }
    return adjusted < min_adjusted_budget ? min_adjusted_budget : adjusted;
}

std::string action_item_key(std::string_view kind_word, std::string_view text) {
    std::string key;
    key.reserve(kind_word.size() + 1 + text.size());
    key.append(kind_word).append("|").append(text);
    // Trimming acts on the joined key: "task" with "Send File " gives "task|send file".
    return std::string(brund::trim(brund::to_lower(key)));
}

std::string normalize_for_match(std::string_view text) {
    return brund::collapse_white_space(brund::to_lower(text));
}

// For the name "transcript", "</Transcript>" becomes "</ Transcript>", while "</transcripts>"
// stays as it is.
std::string neutralize_closing_tag(std::string_view text, std::string_view name) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t found = text.find("</", pos);
        if (found == std::string_view::npos) break;
        const std::size_t name_start = found + 2;
        const std::string_view rest = text.substr(name_start);
        const bool names_tag =
            rest.size() >= name.size() && brund::equals_ignore_ascii_case(rest.substr(0, name.size()), name);
        // The name must end here: a following letter, digit, hyphen or underscore means a longer,
        // different tag name.
        const bool name_ends = names_tag && (rest.size() == name.size() || [&] {
                                   const char next = rest[name.size()];
                                   const bool word =
                                       (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                                       (next >= '0' && next <= '9') || next == '-' || next == '_';
                                   return !word;
                               }());
        out.append(text.substr(pos, name_start - pos));
        if (name_ends) out.push_back(' ');
        pos = name_start;
    }
    out.append(text.substr(pos));
    return out;
}

std::string_view strip_think_blocks(std::string_view answer) {
    constexpr std::string_view open = "<think>";
    constexpr std::string_view close = "</think>";
    std::string_view text = brund::trim(answer);
    // Loops because several blocks may follow one another. Only leading ones go; a tag later in
    // the answer is kept.
    while (text.starts_with(open)) {
        const std::size_t end = text.find(close, open.size());
        if (end == std::string_view::npos) return {};
        text = brund::trim(text.substr(end + close.size()));
    }
    return text;
}

}  // namespace norv::ai
