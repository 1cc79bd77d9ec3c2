/*
 * Reads a quick note in two independent ways. One looks for a leading task word, checks that a
 * separator follows and returns the tidied rest, or none when the note names no task. The other
 * turns the note into a one-line title, shortened at a word break when it is too long.
 */
#include "norv-core/quick_note.h"

#include <array>

#include "brund-support/text.h"

namespace norv {

namespace {

// Compared with lowered text, so entries must be lower case. No entry is a prefix of another, so
// their order does not matter.
constexpr std::array<std::string_view, 4> task_words = {"aufgabe", "task", "todo", "to-do"};
constexpr char32_t en_dash = 0x2013;
constexpr std::string_view ellipsis = "\u2026";

bool is_leading_mark(char32_t c) {
    return c == ',' || c == '.' || c == '-' || c == ':' || c == en_dash;
}

bool is_separator(char32_t c) {
    return brund::is_white_space(c) || is_leading_mark(c);
}

}  // namespace

std::optional<std::string> quick_note_task_text(std::string_view text) {
    const std::string_view original = brund::trim_start(text);
    const std::string lowered = brund::to_lower(original);
    std::size_t word_bytes = 0;
    for (const std::string_view word : task_words) {
        if (lowered.starts_with(word)) {
            word_bytes = word.size();
            break;
        }
    }
    // Lower-casing can change byte lengths, so the word's length in the
    // lowered text need not fall on a character of the original.
    if (word_bytes == 0 || word_bytes >= original.size() || !brund::is_char_boundary(original, word_bytes)) {
        return std::nullopt;
    }
    std::string_view rest = original.substr(word_bytes);
    const brund::Utf8Char first = brund::decode_utf8(rest, 0);
    if (!first.well_formed || !is_separator(first.value)) {
        return std::nullopt;
    }
    rest = brund::trim_start(rest);
    if (!rest.empty()) {
        const brund::Utf8Char mark = brund::decode_utf8(rest, 0);
        if (mark.well_formed && is_leading_mark(mark.value)) {
            rest.remove_prefix(mark.size);
        }
    }
    const std::string collapsed = brund::collapse_white_space(rest);
    std::string_view task = collapsed;
    while (task.ends_with('.')) {
        task.remove_suffix(1);
    }
    task = brund::trim(task);
    // Full stops spread between spaces ("todo . . .") survive the single
    // trailing strip; such a note still names no task.
    if (task.find_first_not_of(". ") == std::string_view::npos) {
        return std::nullopt;
    }
    return brund::upper_first(task);
}

std::string quick_note_title(std::string_view text, std::size_t max_chars, std::string_view fallback) {
    std::string collapsed = brund::collapse_white_space(text);
    if (collapsed.empty()) {
        return std::string(fallback);
    }
    if (brund::char_count(collapsed) <= max_chars) {
        return collapsed;
    }
    std::string_view prefix = brund::truncate_chars(collapsed, max_chars);
    // Cutting back to the last space keeps words whole: "hello big world" at 8 characters gives
    // "hello" and the ellipsis, which comes on top of max_chars. A first word longer than the
    // limit is cut inside.
    if (const std::size_t space = prefix.rfind(' '); space != std::string_view::npos) {
        prefix = prefix.substr(0, space);
    }
    std::string title(prefix);
    title += ellipsis;
    return title;
}

}  // namespace norv
