#include "norv-core/task_offsets.h"

#include <algorithm>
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

WordSet significant_word_set(std::string_view text) {
    auto words = significant_words(text);
    return WordSet(std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
}

}  // namespace

namespace {

// Each significant word of the text, lower-cased into one buffer that the
// next word reuses.
template <class Visit>
void each_significant_word(std::string_view text, Visit visit) {
    std::string lowered;
    std::size_t start = 0;
    std::size_t chars = 0;
    bool ascii = true;
    auto finish_piece = [&](std::size_t end) {
        if (chars >= min_word_chars) {
            const std::string_view piece = text.substr(start, end - start);
            // Most transcripts are ASCII, whose lower case needs no tables.
            if (ascii) {
                lowered.assign(piece);
                for (char& c : lowered) {
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                }
            } else {
                lowered = brund::to_lower(piece);
            }
            visit(lowered);
        }
        chars = 0;
        ascii = true;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            const bool alnum =
                (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
            if (alnum) {
                if (chars == 0) start = i;
                ++chars;
            } else {
                finish_piece(i);
            }
            ++i;
            continue;
        }
        const brund::Utf8Char ch = brund::decode_utf8(text, i);
        if (ch.well_formed && brund::is_letter_or_digit(ch.value)) {
            if (chars == 0) start = i;
            ++chars;
            ascii = false;
        } else {
            finish_piece(i);
        }
        i += ch.size;
    }
    finish_piece(text.size());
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
    // With `only`, its words are the whole table, so each transcript word
    // costs one look-up and nothing is inserted on the way.
    if (only) {
        for (const std::string& word : *only) positions_.try_emplace(word);
    }
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        starts_.push_back(ordered[i]->start_ms);
        each_significant_word(ordered[i]->text, [&](const std::string& word) {
            auto found = positions_.find(std::string_view(word));
            if (found == positions_.end()) {
                if (only) return;
                found = positions_.try_emplace(word).first;
            }
            auto& at = found->second;
            if (at.empty() || at.back() != i) {
                at.push_back(i);
            }
        });
    }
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
