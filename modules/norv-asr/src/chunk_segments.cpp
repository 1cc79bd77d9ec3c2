/*
 * Turns a transcription response for one audio chunk into segments on the recording's own
 * timeline. Times relative to the chunk are shifted by its start, and the lead-in, which repeats
 * audio of the chunk before, is cut away. chunk_response_segments uses the best detail present:
 * the response's segments, else its timed words grouped into sentences, else the bare text spread
 * over the chunk, with repeated words removed by comparison with the previous text.
 */
#include "norv-asr/chunk_segments.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "brund-support/text.h"
#include "engine_text.h"
#include "norv-asr/token_words.h"

namespace norv {

namespace {

constexpr std::int64_t sentence_gap_ms = 1200;

bool ends_sentence(std::string_view text) {
    return !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?');
}

// `text` must not be empty, as front() is called on it. The curly apostrophe takes several bytes
// in UTF-8, so it is matched as a prefix.
bool attaches_left(std::string_view text) {
    static constexpr std::string_view ascii = ",.!?;:%)]}'";
    return ascii.find(text.front()) != std::string_view::npos || text.starts_with("\u2019");
}

}  // namespace

std::int64_t chunk_time_ms(double seconds, std::int64_t chunk_start_ms) {
    const double v = seconds * 1000.0 + static_cast<double>(chunk_start_ms);
    // NaN, infinite and non-positive results fall back to the chunk's start, itself raised to 0.
    if (!std::isfinite(v) || v <= 0.0) return std::max<std::int64_t>(chunk_start_ms, 0);
    const double rounded = std::round(v);
    // 2^63 is the first double that no longer fits, and casting it would be undefined, so the
    // result stops at the maximum.
    if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(rounded);
}

// "Hello", "," and "world" give "Hello, world".
std::string join_word_texts(std::span<const EngineWord> words) {
    std::string joined;
    for (const auto& word : words) {
        const std::string_view text = brund::trim(word.text);
        if (text.empty()) continue;
        if (!joined.empty() && !attaches_left(text)) joined += ' ';
        joined += text;
    }
    return joined;
}

std::pair<std::string, bool> strip_overlap_words(std::string_view previous, std::string_view text) {
    const auto before = brund::split_white_space(previous);
    const auto after = brund::split_white_space(text);
    if (before.size() >= 3 && after.size() >= 3) {
        const auto left = seam_words_normalized(before);
        const auto right = seam_words_normalized(after);
        // Tries the longest overlap first, from 32 words down to 3; shorter matches are too likely
        // to be chance. With "we went to the store" before "to the store and left", 5 and 4 fail,
        // 3 matches and "and left" remains.
        for (std::size_t n = std::min<std::size_t>({32, left.size(), right.size()}); n >= 3; --n) {
            if (!std::equal(left.end() - static_cast<std::ptrdiff_t>(n), left.end(), right.begin())) continue;
            std::string rest;
            for (std::size_t i = n; i < after.size(); ++i) {
                if (!rest.empty()) rest += ' ';
                rest += after[i];
            }
            return {std::move(rest), true};
        }
    }
    return {std::string(text), false};
}

std::vector<EngineSegment> spread_text_over_span(std::string_view text, std::int64_t start_ms,
                                                 std::int64_t end_ms) {
    const std::string_view trimmed = brund::trim(text);
    if (trimmed.empty()) return {};
    std::vector<std::string> sentences = sentence_pieces(trimmed);
    if (sentences.empty()) sentences.emplace_back(trimmed);
    const auto weights = word_weights(sentences);
    // Kept at 1 or more, so that weights of zero don't hand on a total of zero.
    const std::uint64_t total =
        std::max<std::uint64_t>(std::accumulate(weights.begin(), weights.end(), 0ULL), 1);
    const std::int64_t duration = end_ms > start_ms ? end_ms - start_ms : 0;
    return sentences_timed(sentences, weights, start_ms, duration, total);
}

std::vector<EngineSegment> chunk_response_segments(const openai::Response& response,
                                                   std::string_view previous_text,
                                                   std::int64_t chunk_start_ms, std::int64_t chunk_end_ms,
                                                   std::int64_t lead_in_ms) {
    // A chunk from 10,000 to 30,000 ms with a lead-in of 2,000 has its window start at 12,000. The
    // min keeps a long lead-in from passing the chunk's end.
    const std::int64_t window_start = std::min(chunk_end_ms, chunk_start_ms + lead_in_ms);
    const std::int64_t window_end = chunk_end_ms;

    std::vector<EngineWord> windowed;
    for (const auto& word : response.words.value_or(std::vector<openai::TimestampedWord>{})) {
        const std::string_view text = brund::trim(word.word);
        const std::int64_t start = chunk_time_ms(word.start, chunk_start_ms);
        const std::int64_t end = chunk_time_ms(word.end, chunk_start_ms);
        // A word reaching into the window is trimmed, not dropped: 11,800 to 12,300 becomes 12,000
        // to 12,300, while one ending at 12,000 goes.
        if (text.empty() || start >= window_end || end <= window_start || end <= start) continue;
        windowed.push_back({std::string(text), std::max(start, window_start), std::min(end, window_end), {}});
    }

    std::vector<EngineSegment> segments;
    if (response.segments) {
        for (const auto& item : *response.segments) {
            const std::int64_t start = chunk_time_ms(item.start, chunk_start_ms);
            const std::int64_t end = std::min(chunk_time_ms(item.end, chunk_start_ms), window_end);
            if (end <= start || end <= window_start) continue;
            std::vector<EngineWord> words = words_in_window(windowed, start, end);
            // A segment that begins in the lead-in takes its text from the words inside the
            // window, so the repeated part is left out. Without timed words its full text is kept.
            std::string text = start < window_start && !words.empty() ? join_word_texts(words)
                                                                      : std::string(brund::trim(item.text));
            if (text.empty()) continue;
            EngineSegment segment;
            segment.text = std::move(text);
            segment.start_ms = std::max(start, window_start);
            segment.end_ms = end;
            if (!words.empty()) segment.words = std::move(words);
            segments.push_back(std::move(segment));
        }
        // If filtering left no segment, the words below still get their turn.
        if (!segments.empty()) return segments;
    }

    if (!windowed.empty()) {
        std::vector<EngineWord> group;
        const auto close = [&] {
            if (group.empty()) return;
            EngineSegment segment;
            segment.text = join_word_texts(group);
            segment.start_ms = group.front().start_ms;
            segment.end_ms = group.back().end_ms;
            segment.words = std::move(group);
            segments.push_back(std::move(segment));
            group.clear();
        };
        for (std::size_t i = 0; i < windowed.size(); ++i) {
            group.push_back(windowed[i]);
            const bool last = i + 1 == windowed.size();
            // Both times are at least 0, so the difference cannot overflow.
            const bool gap = !last && windowed[i + 1].start_ms - windowed[i].end_ms > sentence_gap_ms;
            if (ends_sentence(windowed[i].text) || gap) close();
        }
        close();
        return segments;
    }

    const auto [text, removed] = strip_overlap_words(previous_text, response.text);
    // Once the overlap is removed, the remaining text belongs after the lead-in; otherwise it
    // covers the whole chunk.
    const std::int64_t span_start = removed ? window_start : chunk_start_ms;
    return spread_text_over_span(text, span_start, chunk_end_ms);
}

}  // namespace norv
