/*
 * Cuts text into sentences, weighs them by word count and spreads them over a stretch of time. The
 * three steps chain: the sentences feed the weights, and the sentences, the weights and their
 * total then give the times. Separate routines bring words to a form that can be compared and
 * filter vocabulary terms down to what is accepted. Nothing is kept between calls, and malformed
 * UTF-8 is stepped over when letters and digits are looked for.
 */
#include "engine_text.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>

#include "brund-support/text.h"
#include "segment_text.h"

namespace norv {
namespace {

constexpr std::size_t max_key_terms = 1000;
constexpr std::size_t max_key_term_chars = 50;  // this many or more is refused
constexpr std::size_t max_key_term_words = 5;

// A 64-bit start plus a 64-bit offset can need 65 bits, so the callers add in 128 bits and clamp
// the sum here.
std::int64_t saturate(__int128 value) {
    if (value > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (value < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Byte offsets of the sentence boundaries of `text`, 0 and the end included;
// ICU reads the UTF-8 in place, so the offsets are ours.
std::vector<std::size_t> sentence_boundaries(std::string_view text) {
    std::vector<std::size_t> bounds{0};
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && breaks) {
        breaks->setText(utext, status);
        if (U_SUCCESS(status)) {
            // A fresh iterator stands at 0, and next() gives the boundary after it; that is why 0
            // is put into the list beforehand.
            for (std::int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) {
                bounds.push_back(static_cast<std::size_t>(at));
            }
        }
    }
    // Released before the UText it was set to, so the iterator never outlives the text it walks.
    breaks.reset();
    utext_close(utext);
    // If ICU failed, the list holds only 0, and this makes the whole text one sentence. After a
    // full walk the end is already there and is not added twice.
    if (bounds.back() != text.size()) bounds.push_back(text.size());
    return bounds;
}

}  // namespace

bool has_letter_or_digit(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        brund::Utf8Char const c = segment_text::next_char(text, at);
        if (c.well_formed && segment_text::letter_or_digit(c.value)) return true;
        at += c.size;
    }
    return false;
}

std::vector<std::string> sentence_pieces(std::string_view text) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    std::vector<std::size_t> const bounds = sentence_boundaries(text);
    // Neighbouring bounds form the pieces: {0, 7, 12} gives bytes [0, 7) and [7, 12).
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        std::string_view const piece = brund::trim(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
        if (!piece.empty()) pieces.emplace_back(piece);
    }
    return pieces;
}

std::vector<std::uint64_t> word_weights(std::span<const std::string> sentences) {
    std::vector<std::uint64_t> weights;
    weights.reserve(sentences.size());
    for (std::string const& sentence : sentences) {
        std::uint64_t const words = brund::split_white_space(sentence).size();
        // A weight of 0 would give the sentence no time, its end falling on its start.
        weights.push_back(words < 1 ? 1 : words);
    }
    return weights;
}

std::vector<EngineSegment> sentences_timed(std::span<const std::string> sentences,
                                           std::span<const std::uint64_t> weights, std::int64_t span_start_ms,
                                           std::int64_t duration_ms, std::uint64_t total_weight) {
    unsigned __int128 const duration = duration_ms < 0 ? 0 : static_cast<std::uint64_t>(duration_ms);
    unsigned __int128 const total = total_weight < 1 ? 1 : total_weight;
    // c × duration / total exactly, saturated to the 64-bit range.
    auto const offset = [&](unsigned __int128 weight_sum) -> std::int64_t {
        constexpr auto limit = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
        // A product that would wrap is at least 2^128; divided by a total below 2^64 it still
        // exceeds the limit, so the limit is the right saturated result.
        if (duration != 0 && weight_sum > ~static_cast<unsigned __int128>(0) / duration) return limit;
        unsigned __int128 const value = weight_sum * duration / total;
        return value > limit ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(value);
    };
    std::vector<EngineSegment> timed;
    timed.reserve(sentences.size());
    unsigned __int128 running = 0;
    // Weights 3 and 1 with total 4, start 1000 and duration 2000 give 1000-2500 and 2500-3000.
    // Each end is computed from the same sum as the next start, so sentences meet exactly and
    // rounding does not add up.
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        std::uint64_t const weight = i < weights.size() ? weights[i] : 1;
        EngineSegment sentence;
        sentence.text = sentences[i];
        sentence.start_ms = saturate(static_cast<__int128>(span_start_ms) + offset(running));
        sentence.end_ms = saturate(static_cast<__int128>(span_start_ms) + offset(running + weight));
        if (sentence.end_ms < sentence.start_ms) sentence.end_ms = sentence.start_ms;
        timed.push_back(std::move(sentence));
        running += weight;
    }
    return timed;
}

std::vector<std::string> seam_words_normalized(std::span<const std::string_view> words) {
    std::vector<std::string> normalized;
    normalized.reserve(words.size());
    for (std::string_view const word : words) {
        std::string const lower = segment_text::to_lower(word);
        std::string_view const view = lower;
        // Stands for "none found yet". A word without letters or digits keeps first at the size
        // and last at 0, and gives an empty string, so the results stay index for index with the
        // words. Marks inside a word survive: "(Don't!)" becomes "don't".
        std::size_t first = view.size();
        std::size_t last = 0;  // one past the last letter or digit
        for (std::size_t at = 0; at < view.size();) {
            brund::Utf8Char const c = segment_text::next_char(view, at);
            if (c.well_formed && segment_text::letter_or_digit(c.value)) {
                if (first == view.size()) first = at;
                last = at + c.size;
            }
            at += c.size;
        }
        normalized.emplace_back(first < last ? view.substr(first, last - first) : std::string_view{});
    }
    return normalized;
}

std::vector<std::string_view> texts_trimmed_nonempty(std::span<const std::string_view> texts) {
    std::vector<std::string_view> kept;
    kept.reserve(texts.size());
    for (std::string_view const text : texts) {
        std::string_view const trimmed = brund::trim(text);
        if (!trimmed.empty()) kept.push_back(trimmed);
    }
    return kept;
}

std::vector<std::string> elevenlabs_key_terms(std::span<const std::string> terms) {
    std::vector<std::string> chosen;
    std::unordered_set<std::string> seen;
    for (std::string const& term : terms) {
        // The limit counts accepted terms; refused ones take no place.
        if (chosen.size() >= max_key_terms) break;
        std::string collapsed = brund::collapse_white_space(term);
        if (collapsed.empty()) continue;
        // Counted in characters, not bytes, so accented terms are not cut short: 49 pass, 50 do
        // not.
        if (brund::char_count(collapsed) >= max_key_term_chars) continue;
        // Relies on the collapsing having left one space between words: four spaces mean five
        // words, the most allowed.
        std::size_t const spaces =
            static_cast<std::size_t>(std::count(collapsed.begin(), collapsed.end(), ' '));
        if (spaces + 1 > max_key_term_words) continue;
        if (collapsed.find_first_of("{}[]<>\\") != std::string::npos) continue;
        // Comes last, so only accepted terms are remembered. The first spelling wins: after
        // "Berlin", "BERLIN" is skipped.
        if (!seen.insert(segment_text::to_lower(collapsed)).second) continue;
        chosen.push_back(std::move(collapsed));
    }
    return chosen;
}

}  // namespace norv
