#include "norv-core/task_offsets.h"

#include <algorithm>
#include <set>

#include "brund-support/text.h"

namespace norv {

namespace {

constexpr float quote_threshold = 0.6f;
constexpr float text_threshold = 0.8f;
constexpr std::size_t min_word_chars = 3;
constexpr std::size_t min_query_words = 2;

using WordSet = std::set<std::string>;

WordSet word_set(std::string_view text) {
    auto words = significant_words(text);
    return WordSet(std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
}

}  // namespace

std::vector<std::string> significant_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    std::size_t chars = 0;
    auto finish_piece = [&](std::size_t end) {
        if (chars >= min_word_chars) {
            words.push_back(brund::to_lower(text.substr(start, end - start)));
        }
        chars = 0;
    };
    for (std::size_t i = 0; i < text.size();) {
        const brund::Utf8Char ch = brund::decode_utf8(text, i);
        if (ch.well_formed && brund::is_letter_or_digit(ch.value)) {
            if (chars == 0) {
                start = i;
            }
            ++chars;
        } else {
            finish_piece(i);
        }
        i += ch.size;
    }
    finish_piece(text.size());
    return words;
}

std::optional<std::int64_t> task_transcript_offsets(std::optional<std::string_view> source_quote,
                                                    std::string_view text,
                                                    std::span<const TranscriptSegment> segments) {
    std::string_view query = text;
    float threshold = text_threshold;
    if (source_quote && !brund::trim(*source_quote).empty()) {
        query = brund::trim(*source_quote);
        threshold = quote_threshold;
    }
    const WordSet query_words = word_set(query);
    if (query_words.size() < min_query_words || segments.empty()) {
        return std::nullopt;
    }

    std::vector<const TranscriptSegment*> ordered;
    ordered.reserve(segments.size());
    for (const auto& segment : segments) {
        ordered.push_back(&segment);
    }
    // An absent id orders before any id, as std::optional compares.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TranscriptSegment* a, const TranscriptSegment* b) {
                         if (a->start_ms != b->start_ms) {
                             return a->start_ms < b->start_ms;
                         }
                         return a->id < b->id;
                     });
    std::vector<WordSet> segment_words;
    segment_words.reserve(ordered.size());
    for (const auto* segment : ordered) {
        segment_words.push_back(word_set(segment->text));
    }

    std::optional<std::size_t> best;
    float best_score = 0.0f;
    std::size_t best_own = 0;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const WordSet* next = i + 1 < ordered.size() ? &segment_words[i + 1] : nullptr;
        std::size_t own = 0;
        std::size_t spread = 0;
        for (const auto& word : query_words) {
            if (segment_words[i].contains(word)) {
                ++own;
                ++spread;
            } else if (next && next->contains(word)) {
                ++spread;
            }
        }
        // At least half of the words found must lie in this segment itself.
        if (own == 0 || 2 * own < spread) {
            continue;
        }
        const float score = static_cast<float>(spread) / static_cast<float>(query_words.size());
        if (score < threshold) {
            continue;
        }
        if (!best || score > best_score || (score == best_score && own > best_own)) {
            best = i;
            best_score = score;
            best_own = own;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return ordered[*best]->start_ms;
}

}  // namespace norv
