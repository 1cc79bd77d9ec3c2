#include "norv-core/task_offsets.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>

#include "brund-support/text.h"

namespace norv {

namespace {

constexpr float quote_threshold = 0.6f;
constexpr float text_threshold = 0.8f;
constexpr std::size_t min_word_chars = 3;
constexpr std::size_t min_query_words = 2;

using WordSet = std::set<std::string>;

// A word's byte length and its first and last bytes, lower-cased, as one of
// `word_marks` slots: a transcript word whose slot no wanted word shares is
// none of them.
constexpr std::size_t word_marks = 4096;
std::size_t word_mark(std::size_t length, char first, char last) {
    return (length * 257 + static_cast<unsigned char>(first) * 31 + static_cast<unsigned char>(last)) %
           word_marks;
}

WordSet significant_word_set(std::string_view text) {
    auto words = significant_words(text);
    return WordSet(std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
}

}  // namespace

namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// 1 for an ASCII letter or digit, 2 for a byte that starts or continues a
// longer character, 0 for any other.
constexpr auto byte_kinds = [] {
    std::array<unsigned char, 256> kinds{};
    for (int c = '0'; c <= '9'; ++c) kinds[static_cast<std::size_t>(c)] = 1;
    for (int c = 'a'; c <= 'z'; ++c) kinds[static_cast<std::size_t>(c)] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) kinds[static_cast<std::size_t>(c)] = 1;
    for (std::size_t c = 0x80; c < 256; ++c) kinds[c] = 2;
    return kinds;
}();

// Each significant word of the text: an ASCII one as it stands to `ascii`,
// any other lower-cased to `other`.
template <class Ascii, class Other>
void each_word_piece(std::string_view text, Ascii ascii, Other other) {
    const std::size_t n = text.size();
    const auto kind = [&](std::size_t i) { return byte_kinds[static_cast<unsigned char>(text[i])]; };
    std::size_t i = 0;
    while (i < n) {
        // What separates words: other ASCII, and characters that are no
        // letter or digit (or no character at all).
        const unsigned char k = kind(i);
        if (k == 0) {
            ++i;
            continue;
        }
        if (k == 2) {
            const brund::Utf8Char ch = brund::decode_utf8(text, i);
            if (!ch.well_formed || !brund::is_letter_or_digit(ch.value)) {
                i += ch.size;
                continue;
            }
        }
        const std::size_t start = i;
        std::size_t chars = 0;
        bool only_ascii = true;
        std::size_t after = n;  // the end of the separator that ends the word
        while (i < n) {
            const unsigned char c = kind(i);
            if (c == 1) {
                ++i;
                ++chars;
                continue;
            }
            if (c == 0) {
                after = i + 1;
                break;
            }
            const brund::Utf8Char ch = brund::decode_utf8(text, i);
            if (!ch.well_formed || !brund::is_letter_or_digit(ch.value)) {
                after = i + ch.size;
                break;
            }
            only_ascii = false;
            ++chars;
            i += ch.size;
        }
        if (chars >= min_word_chars) {
            const std::string_view piece = text.substr(start, i - start);
            if (only_ascii) {
                ascii(piece);
            } else {
                other(std::string_view(brund::to_lower(piece)));
            }
        }
        i = std::min(after, n);
    }
}

// Each significant word of the text, lower-cased into one buffer that the
// next word reuses.
template <class Visit>
void each_significant_word(std::string_view text, Visit visit) {
    std::string lowered;
    each_word_piece(
        text,
        [&](std::string_view piece) {
            lowered.assign(piece);
            for (char& c : lowered) c = ascii_lower(c);
            visit(lowered);
        },
        [&](std::string_view word) {
            lowered.assign(word);
            visit(lowered);
        });
}

}  // namespace

std::vector<std::string> significant_words(std::string_view text) {
    std::vector<std::string> words;
    each_significant_word(text, [&](const std::string& word) { words.push_back(word); });
    return words;
}

std::vector<std::string> task_query_words(std::optional<std::string_view> source_quote,
                                          std::string_view text) {
    if (source_quote && !brund::trim(*source_quote).empty())
        return significant_words(brund::trim(*source_quote));
    return significant_words(text);
}

TranscriptWordIndex::TranscriptWordIndex(std::span<const TranscriptSegment> segments,
                                         const std::unordered_set<std::string>* only) {
    std::vector<const TranscriptSegment*> ordered;
    ordered.reserve(segments.size());
    for (const auto& segment : segments) {
        ordered.push_back(&segment);
    }
    // An absent id orders before any id, as std::optional compares.
    const auto earlier = [](const TranscriptSegment* a, const TranscriptSegment* b) {
        if (a->start_ms != b->start_ms) {
            return a->start_ms < b->start_ms;
        }
        return a->id < b->id;
    };
    // Segments read from the database already come in this order.
    if (!std::ranges::is_sorted(ordered, earlier)) std::ranges::stable_sort(ordered, earlier);
    starts_.reserve(ordered.size());
    if (!only) {
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            starts_.push_back(ordered[i]->start_ms);
            each_significant_word(ordered[i]->text, [&](const std::string& word) {
                auto& at = positions_[word];
                if (at.empty() || at.back() != i) at.push_back(i);
            });
        }
        return;
    }
    // With `only`, its words are the whole table. Most transcript words are
    // none of them, which their mark tells; the others are compared with the
    // few wanted words of the same mark, an ASCII word without lowering it
    // first, so nothing is hashed or copied on the way.
    const std::vector<std::string> wanted(only->begin(), only->end());
    std::vector<std::vector<std::size_t>> found(wanted.size());
    constexpr auto none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> first(word_marks, none);
    std::vector<std::size_t> next(wanted.size(), none);
    for (std::size_t w = 0; w < wanted.size(); ++w) {
        if (wanted[w].empty()) continue;
        auto& slot = first[word_mark(wanted[w].size(), wanted[w].front(), wanted[w].back())];
        next[w] = slot;
        slot = w;
    }
    std::size_t segment = 0;
    const auto note = [&](std::size_t w) {
        auto& at = found[w];
        if (at.empty() || at.back() != segment) at.push_back(segment);
    };
    const auto same_lowered = [](std::string_view piece, const std::string& word) {
        if (piece.size() != word.size()) return false;
        for (std::size_t k = 0; k < piece.size(); ++k) {
            if (ascii_lower(piece[k]) != word[k]) return false;
        }
        return true;
    };
    for (; segment < ordered.size(); ++segment) {
        starts_.push_back(ordered[segment]->start_ms);
        each_word_piece(
            ordered[segment]->text,
            [&](std::string_view piece) {
                for (std::size_t w = first[word_mark(piece.size(), ascii_lower(piece.front()),
                                                     ascii_lower(piece.back()))];
                     w != none; w = next[w]) {
                    if (same_lowered(piece, wanted[w])) return note(w);
                }
            },
            [&](std::string_view word) {
                for (std::size_t w = first[word_mark(word.size(), word.front(), word.back())]; w != none;
                     w = next[w]) {
                    if (word == wanted[w]) return note(w);
                }
            });
    }
    for (std::size_t w = 0; w < wanted.size(); ++w) positions_.try_emplace(wanted[w], std::move(found[w]));
}

std::optional<std::int64_t> task_transcript_offsets(std::optional<std::string_view> source_quote,
                                                    std::string_view text, const TranscriptWordIndex& index) {
    std::string_view query = text;
    float threshold = text_threshold;
    if (source_quote && !brund::trim(*source_quote).empty()) {
        query = brund::trim(*source_quote);
        threshold = quote_threshold;
    }
    const WordSet query_words = significant_word_set(query);
    if (query_words.size() < min_query_words || index.starts_.empty()) {
        return std::nullopt;
    }

    // Only segments holding a query word themselves can match, so counting
    // over each word's positions visits just those (and their predecessors).
    struct Counts {
        std::size_t own = 0;
        std::size_t from_next = 0;  // words found only in the following segment
    };
    // One slot a segment: common words reach thousands of them.
    std::vector<Counts> counts(index.starts_.size());
    std::vector<std::size_t> candidates;
    for (const auto& word : query_words) {
        const auto found = index.positions_.find(word);
        if (found == index.positions_.end()) {
            continue;
        }
        const auto& at = found->second;
        for (std::size_t k = 0; k < at.size(); ++k) {
            const std::size_t p = at[k];
            if (counts[p].own++ == 0) candidates.push_back(p);
            if (p > 0 && (k == 0 || at[k - 1] != p - 1)) {
                ++counts[p - 1].from_next;
            }
        }
    }
    std::optional<std::size_t> best;
    float best_score = 0.0f;
    std::size_t best_own = 0;
    const auto consider = [&](std::size_t i) {
        const auto& c = counts[i];
        const std::size_t own = c.own;
        const std::size_t spread = c.own + c.from_next;
        // At least half of the words found must lie in this segment itself.
        if (2 * own < spread) return;
        const float score = static_cast<float>(spread) / static_cast<float>(query_words.size());
        if (score < threshold) return;
        if (!best || score > best_score || (score == best_score && own > best_own)) {
            best = i;
            best_score = score;
            best_own = own;
        }
    };
    // In segment order, so the earliest of equal matches wins. Common words
    // make most segments candidates: walking the slots then beats sorting.
    if (candidates.size() > counts.size() / 16) {
        for (std::size_t i = 0; i < counts.size(); ++i) {
            if (counts[i].own > 0) consider(i);
        }
    } else {
        std::sort(candidates.begin(), candidates.end());
        for (const auto i : candidates) consider(i);
    }
    if (!best) {
        return std::nullopt;
    }
    return index.starts_[*best];
}

std::optional<std::int64_t> task_transcript_offsets(std::optional<std::string_view> source_quote,
                                                    std::string_view text,
                                                    std::span<const TranscriptSegment> segments) {
    return task_transcript_offsets(source_quote, text, TranscriptWordIndex(segments));
}

}  // namespace norv
