// Text routines of the engines and the transcript clean-up: sentences timed
// over a span, words compared across the seam of two chunk texts, and the key
// terms a cloud engine is given. Texts are UTF-8; white space, letters and
// digits and lower-casing follow brund-support/text.h. All pure, callable
// from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norv-asr/engine.h"

namespace norv {

// True when some character of `text` is a letter or digit.
bool has_letter_or_digit(std::string_view text);

// The sentences of `text` (Unicode sentence boundaries), each trimmed; pieces
// that are only white space are left out.
std::vector<std::string> sentence_pieces(std::string_view text);

// Per sentence the number of its white-space separated runs, at least 1.
std::vector<std::uint64_t> word_weights(std::span<const std::string> sentences);

// The sentences spread over [span_start_ms, span_start_ms + duration_ms] in
// proportion to their weights: a running weight sum c gives start = span
// start + c × duration / total and end = span start + (c + weight) ×
// duration / total (never before start). Exact 64-bit products truncated
// toward zero, then saturated; a duration below 0 counts as 0 and a total
// below 1 as 1. Missing weights count as 1.
std::vector<EngineSegment> sentences_timed(std::span<const std::string> sentences,
                                           std::span<const std::uint64_t> weights, std::int64_t span_start_ms,
                                           std::int64_t duration_ms, std::uint64_t total_weight);

// Each word lower-cased, then stripped at both ends of every character that
// is neither a letter nor a digit.
std::vector<std::string> seam_words_normalized(std::span<const std::string_view> words);

// The trimmed texts that are not empty, in order, as slices of the inputs.
std::vector<std::string_view> texts_trimmed_nonempty(std::span<const std::string_view> texts);

// The vocabulary terms a cloud engine is given, at most 1000: white space
// collapsed, shorter than 50 characters, at most 5 words, none of {}[]<>\,
// and no term whose lower-case form came earlier.
std::vector<std::string> elevenlabs_key_terms(std::span<const std::string> terms);

}  // namespace norv
