// One uploaded chunk's answer as segments on the track's time line: only what
// falls inside the chunk's window (after the lead-in it shares with the
// previous chunk), from the best source the answer has: its segments, else
// its words grouped into sentences, else its text spread over the window.
// Pure; nothing fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norv-asr/cloud_answers.h"
#include "norv-asr/engine.h"

namespace norv {

// seconds x 1000 + chunk start, to the nearest ms (halves away from zero,
// saturated); zero, negative or non-finite values give max(chunk start, 0).
std::int64_t chunk_time_ms(double seconds, std::int64_t chunk_start_ms);

// The trimmed texts, empty ones skipped, spaced except before one of
// ",.!?;:%)]}'’".
std::string join_word_texts(std::span<const EngineWord> words);

// The new text without a run of 3 to 32 words (the longest) that ends the
// previous text and starts this one, compared lower-cased without the
// punctuation at their ends; true when such a run went.
std::pair<std::string, bool> strip_overlap_words(std::string_view previous, std::string_view text);

// One segment per sentence of the trimmed text over [start, end], each timed
// by its share of the words.
std::vector<EngineSegment> spread_text_over_span(std::string_view text, std::int64_t start_ms,
                                                 std::int64_t end_ms);

std::vector<EngineSegment> chunk_response_segments(const openai::Response& response,
                                                   std::string_view previous_text,
                                                   std::int64_t chunk_start_ms, std::int64_t chunk_end_ms,
                                                   std::int64_t lead_in_ms);

}  // namespace norv
