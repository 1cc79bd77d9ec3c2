// Sentences for the spoken test model: every sentence one connected espeak-ng
// utterance, placed at a known time with known pauses, so that a transcript
// can be scored by its words and by where it puts them.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "brund-test/temp_dir.h"
#include "norv-asr/engine.h"
#include "spoken_audio.h"

namespace norv::test {

// The committed spoken model (tests/assets/spoken-model) misses about one
// word in eighteen of connected sentences in voices its training never used,
// at worst one in thirteen for a voice (its manifest holds the rates per
// voice), and two of the 42 words of the tests' longest track; the bound
// leaves two words more there. One word of an eight-word sentence is 12.5 %,
// so a sentence alone must come out whole. A fault of features, layout,
// decoding or of the way the audio travels loses far more.
inline constexpr double word_error_bound = 0.10;

struct PlacedWord {
    std::string text;
    // Where its sound begins on the track: exactly for the first word of a
    // sentence; a later word begins within `spread_ms` after it (espeak-ng
    // tells no word times, only where the sentence's sound starts and ends).
    std::int64_t start_ms = 0;
    std::int64_t spread_ms = 0;
};

// Whether a word heard at `heard_ms` lies where `word` was spoken, give or
// take `bound_ms`.
inline bool on_time(const PlacedWord& word, std::int64_t heard_ms, std::int64_t bound_ms) {
    return heard_ms >= word.start_ms - bound_ms && heard_ms <= word.start_ms + word.spread_ms + bound_ms;
}

struct SpokenTrack {
    std::vector<float> samples;  // 16 kHz
    std::vector<PlacedWord> words;
};

struct Pauses {
    std::int64_t lead_ms = 1000;      // before the first sentence, and after the last
    std::int64_t sentence_ms = 2000;  // between sentences: long enough to decode them apart
};

// `sentences` (lower-case words of the model's vocabulary) spoken as
// ordinary connected sentences in `voice`, at espeak-ng's own speed.
inline SpokenTrack spoken_sentences(const brund::test::TempDir& dir,
                                    const std::vector<std::string>& sentences, const std::string& voice,
                                    Pauses pauses = {}) {
    std::vector<std::vector<float>> parts;
    std::vector<std::int64_t> starts;
    SpokenTrack track;
    std::int64_t at = pauses.lead_ms;
    for (const std::string& sentence : sentences) {
        parts.push_back(speak(dir, sentence, voice));
        starts.push_back(at);
        const auto length_ms = static_cast<std::int64_t>(parts.back().size() / 16);
        std::istringstream words(sentence);
        bool first = true;
        for (std::string word; words >> word; first = false) {
            // A word runs out before the sentence does.
            track.words.push_back({word, at, first ? 0 : std::max<std::int64_t>(0, length_ms - 100)});
        }
        at += length_ms + pauses.sentence_ms;
    }
    track.samples = place(parts, starts, at - pauses.sentence_ms + pauses.lead_ms);
    return track;
}

// The words of a transcript in order.
inline std::vector<EngineWord> transcript_words(const std::vector<EngineSegment>& segments) {
    std::vector<EngineWord> words;
    for (const EngineSegment& segment : segments) {
        if (segment.words) words.insert(words.end(), segment.words->begin(), segment.words->end());
    }
    return words;
}

// The words of a transcript's text, lower-cased, without punctuation.
inline std::vector<EngineWord> text_words(const std::string& text) {
    std::vector<EngineWord> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        std::string plain;
        for (char c : word) {
            if (std::isalnum(static_cast<unsigned char>(c))) plain += static_cast<char>(std::tolower(c));
        }
        if (!plain.empty()) words.push_back({plain, 0, 0, {}});
    }
    return words;
}

// The word errors of `heard` against `spoken` (substitutions, deletions and
// insertions of the least edit distance) and the pairs of spoken and heard
// indices that the alignment matched with equal text.
struct WordScore {
    std::size_t errors = 0;
    std::size_t spoken = 0;
    std::vector<std::pair<std::size_t, std::size_t>> matched;
    double error_rate() const {
        return spoken == 0 ? 0.0 : static_cast<double>(errors) / static_cast<double>(spoken);
    }
};

inline WordScore score_words(const std::vector<PlacedWord>& spoken, const std::vector<EngineWord>& heard) {
    const std::size_t n = spoken.size();
    const std::size_t m = heard.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = spoken[i - 1].text == heard[j - 1].text ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
        }
    }
    WordScore score{d[n][m], n, {}};
    for (std::size_t i = n, j = m; i > 0 && j > 0;) {
        const bool same = spoken[i - 1].text == heard[j - 1].text;
        if (d[i][j] == d[i - 1][j - 1] + (same ? 0 : 1)) {
            if (same) score.matched.emplace_back(i - 1, j - 1);
            --i;
            --j;
        } else if (d[i][j] == d[i - 1][j] + 1) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(score.matched.begin(), score.matched.end());
    return score;
}

}  // namespace norv::test
