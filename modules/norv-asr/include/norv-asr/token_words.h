// Timed tokens of a decoded chunk, and the segments and words made from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "norv-asr/engine.h"
#include "norv-asr/offline_recognizer.h"

namespace norv {

struct TokenTiming {
    std::string text;  // as the recognizer gave it; a word starts with a space or U+2581
    double start = 0;  // seconds on the caller's time line
    double end = 0;
    float confidence = 1.0F;  // at most 1
    friend bool operator==(const TokenTiming&, const TokenTiming&) = default;
};

// The tokens [from, to) of `result` (the caller keeps `to` within both the
// tokens and the timestamps), ended by their durations, the next token or
// 80 ms, never past the chunk's end nor before their start, shifted by the
// chunk's start.
std::vector<TokenTiming> parakeet_token_words(const RawResult& result, std::size_t from, std::size_t to,
                                              double chunk_length, double chunk_start);

// The tokens' texts concatenated, every U+2581 replaced by a space.
std::string join_token_texts(std::span<const TokenTiming> tokens);

// One group of tokens as a segment (none when its trimmed text is empty):
// mean confidence, its words, times from the first start to the last end.
std::optional<EngineSegment> token_group_segment(std::span<const TokenTiming> tokens);

// One run of tokens as a word; none when its trimmed text is empty.
std::optional<EngineWord> token_run_word(std::span<const TokenTiming> tokens);

// The words of one segment's tokens: a token whose text begins with a space
// or U+2581 starts a new word.
std::vector<EngineWord> words_from_tokens(std::span<const TokenTiming> tokens);

// Copies of the words that overlap [from_ms, to_ms), in order and uncut; a
// word that only touches the window is left out.
std::vector<EngineWord> words_in_window(std::span<const EngineWord> words, std::int64_t from_ms,
                                        std::int64_t to_ms);

}  // namespace norv
