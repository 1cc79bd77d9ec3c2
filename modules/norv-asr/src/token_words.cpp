/*
 * Turns a recognizer's raw tokens into timed words and segments. `parakeet_token_words` gives each
 * token a start, an end and a confidence; the grouping functions then cut the tokens into runs at
 * word starts, join their texts and take the times from the first and last token of a run. Token
 * times are in seconds, the resulting words and segments in milliseconds.
 */
#include "norv-asr/token_words.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "brund-support/text.h"

namespace norv {
namespace {

constexpr std::string_view word_mark = "\u2581";
constexpr double last_token_length = 0.08;

// The smaller or larger of two values where a NaN on one side picks the other.
double min_of(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}
double max_of(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

// An empty span would divide 0 by 0; both callers return before that.
float mean_confidence(std::span<const TokenTiming> tokens) {
    float sum = 0.0F;
    for (const TokenTiming& token : tokens) {
        sum += token.confidence;
    }
    return sum / static_cast<float>(tokens.size());
}

bool starts_word(std::string_view text) {
    return !text.empty() && (text.front() == ' ' || text.starts_with(word_mark));
}

}  // namespace

// Handles the tokens in [from, to), which must exist in `tokens` and `timestamps`; durations and
// log probabilities may be shorter or absent. A token's end comes from its own duration, else from
// the next timestamp, even one past `to`, else from the fixed length.
std::vector<TokenTiming> parakeet_token_words(const RawResult& result, std::size_t from, std::size_t to,
                                              double chunk_length, double chunk_start) {
    std::vector<TokenTiming> tokens;
    tokens.reserve(to > from ? to - from : 0);
    for (std::size_t i = from; i < to; ++i) {
        const double start = result.timestamps[i];
        double end = start + last_token_length;
        if (i < result.durations.size() && result.durations[i] > 0) {
            end = start + result.durations[i];
        } else if (i + 1 < result.timestamps.size()) {
            end = result.timestamps[i + 1];
        }
        // Cuts the end at the chunk's length but never before the token's start. In a 10 s chunk,
        // a token at 9.9 lasting 0.3 ends at 10.0, and one starting at 10.1 ends at 10.1.
        end = min_of(end, max_of(start, chunk_length));
        // The exponential turns a log probability into 0 to 1; a token without one counts as fully
        // certain.
        const float confidence =
            i < result.ys_log_probs.size() ? std::min(1.0F, std::exp(result.ys_log_probs[i])) : 1.0F;
        tokens.push_back({result.tokens[i], start + chunk_start, end + chunk_start, confidence});
    }
    return tokens;
}

// Replaces each word mark by a space, so "▁he", "llo", "▁world" becomes " hello world". Callers
// trim the leading space.
std::string join_token_texts(std::span<const TokenTiming> tokens) {
    std::string text;
    for (const TokenTiming& token : tokens) {
        std::string_view rest = token.text;
        for (std::size_t at = rest.find(word_mark); at != std::string_view::npos; at = rest.find(word_mark)) {
            text.append(rest.substr(0, at));
            text.push_back(' ');
            rest.remove_prefix(at + word_mark.size());
        }
        text.append(rest);
    }
    return text;
}

std::optional<EngineSegment> token_group_segment(std::span<const TokenTiming> tokens) {
    if (tokens.empty()) {
        return std::nullopt;
    }
    std::string text(brund::trim(join_token_texts(tokens)));
    if (text.empty()) {
        return std::nullopt;
    }
    EngineSegment segment;
    segment.start_ms = seconds_to_ms(tokens.front().start);
    segment.end_ms = seconds_to_ms(tokens.back().end);
    segment.text = std::move(text);
    segment.confidence = mean_confidence(tokens);
    segment.words = words_from_tokens(tokens);
    return segment;
}

std::optional<EngineWord> token_run_word(std::span<const TokenTiming> tokens) {
    if (tokens.empty()) {
        return std::nullopt;
    }
    std::string text(brund::trim(join_token_texts(tokens)));
    if (text.empty()) {
        return std::nullopt;
    }
    return EngineWord{std::move(text), seconds_to_ms(tokens.front().start), seconds_to_ms(tokens.back().end),
                      mean_confidence(tokens)};
}

// A run goes from one word-starting token to the next: "▁he", "llo", "▁wor", "ld" gives the runs
// [0, 2) and [2, 4). Leading tokens without a mark still form a word, and a run that is blank
// after trimming is left out. A mark inside a token does not split it.
std::vector<EngineWord> words_from_tokens(std::span<const TokenTiming> tokens) {
    std::vector<EngineWord> words;
    std::size_t run_start = 0;
    const auto close_run = [&](std::size_t end) {
        if (end > run_start) {
            if (auto word = token_run_word(tokens.subspan(run_start, end - run_start))) {
                words.push_back(std::move(*word));
            }
        }
        run_start = end;
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (starts_word(tokens[i].text)) {
            close_run(i);
        }
    }
    close_run(tokens.size());
    return words;
}

// Words that only touch the window are left out: one ending at 200 is not in a window from 200.
// One crossing an edge is kept whole, so it can appear in two neighbouring windows.
std::vector<EngineWord> words_in_window(std::span<const EngineWord> words, std::int64_t from_ms,
                                        std::int64_t to_ms) {
    std::vector<EngineWord> kept;
    for (const EngineWord& word : words) {
        if (from_ms < word.end_ms && word.start_ms < to_ms) kept.push_back(word);
    }
    return kept;
}

}  // namespace norv
