/*
 * Evens out per-word flags and cuts a segment at its flagged words, so that each unflagged run
 * becomes a piece with its own text and times. Runs without a letter or digit yield no piece.
 */
#include "norv-asr/word_flags.h"

#include <algorithm>
#include <string_view>

#include "brund-support/text.h"

namespace norv {

namespace {

bool has_letter_or_digit(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const brund::Utf8Char c = brund::decode_utf8(text, at);
        if (brund::is_letter_or_digit(c.value)) return true;
        at += c.size;
    }
    return false;
}

}  // namespace

std::vector<bool> smooth_word_flags(const std::vector<bool>& flags) {
    std::vector<bool> smoothed = flags;
    // Tests the original flags, so clearing one does not affect the next: 0 1 0 1 0 loses both.
    // The first and last flags are never cleared here.
    for (std::size_t i = 1; i + 1 < flags.size(); ++i)
        if (flags[i] && !flags[i - 1] && !flags[i + 1]) smoothed[i] = false;
    if (std::find(smoothed.begin(), smoothed.end(), true) == smoothed.end()) return smoothed;
    // Unflagged gaps of one or two words are filled, at the ends of the list too: 1 1 0 0 1
    // becomes all ones, while 1 1 0 0 0 1 stays.
    for (std::size_t start = 0; start < smoothed.size();) {
        std::size_t end = start;
        while (end < smoothed.size() && smoothed[end] == smoothed[start]) ++end;
        // A flag is left, so no unflagged run is the whole list.
        if (!smoothed[start] && end - start < 3)
            std::fill(smoothed.begin() + static_cast<std::ptrdiff_t>(start),
                      smoothed.begin() + static_cast<std::ptrdiff_t>(end), true);
        start = end;
    }
    return smoothed;
}

std::vector<EngineSegment> split_at_dropped_words(const EngineSegment& segment,
                                                  const std::vector<bool>& flags) {
    // With nothing to drop, the segment comes back whole and its original text is not rebuilt from
    // the words.
    if (!segment.words || std::find(flags.begin(), flags.end(), true) == flags.end()) return {segment};
    const std::vector<EngineWord>& words = *segment.words;
    std::vector<EngineSegment> pieces;
    std::vector<EngineWord> run;
    const auto close_run = [&] {
        if (run.empty()) return;
        std::string text;
        for (const EngineWord& word : run) {
            const std::string_view trimmed = brund::trim(word.text);
            if (trimmed.empty()) continue;
            if (!text.empty()) text += ' ';
            text += trimmed;
        }
        if (has_letter_or_digit(text)) {
            EngineSegment piece;
            // The times are read before `run` is moved into the piece; the clear() below makes the
            // moved-from vector empty again for the next run.
            piece.start_ms = run.front().start_ms;
            piece.end_ms = run.back().end_ms;
            piece.text = std::move(text);
            piece.confidence = segment.confidence;
            piece.speaker = segment.speaker;
            piece.words = std::move(run);
            pieces.push_back(std::move(piece));
        }
        run.clear();
    };
    const std::size_t walked = std::min(words.size(), flags.size());
    for (std::size_t i = 0; i < walked; ++i) {
        if (flags[i])
            close_run();
        else
            run.push_back(words[i]);
    }
    close_run();
    return pieces;
}

}  // namespace norv
