// Sentences for the spoken test model: every word an espeak-ng utterance of
// its own, placed at a known time with known pauses, so that a transcript can
// be scored by its words and by where it puts them.
#pragma once

#include <algorithm>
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

struct PlacedWord {
    std::string text;
    std::int64_t start_ms = 0;  // where its sound begins on the track
};

struct SpokenTrack {
    std::vector<float> samples;  // 16 kHz
    std::vector<PlacedWord> words;
};

struct Pauses {
    std::int64_t lead_ms = 1000;      // before the first word, and after the last
    std::int64_t word_ms = 250;       // between the words of a sentence
    std::int64_t sentence_ms = 2000;  // between sentences: long enough to decode them apart
};

// `sentences` (lower-case words of the model's vocabulary) spoken word by
// word in `voice`.
inline SpokenTrack spoken_sentences(const brund::test::TempDir& dir,
                                    const std::vector<std::string>& sentences, const std::string& voice,
                                    Pauses pauses = {}) {
    std::vector<std::vector<float>> parts;
    std::vector<std::int64_t> starts;
    SpokenTrack track;
    std::int64_t at = pauses.lead_ms;
    for (std::size_t s = 0; s < sentences.size(); ++s) {
        if (s > 0) at += pauses.sentence_ms - pauses.word_ms;
        std::istringstream words(sentences[s]);
        for (std::string word; words >> word;) {
            parts.push_back(speak(dir, word, voice));
            starts.push_back(at);
            track.words.push_back({word, at});
            at += static_cast<std::int64_t>(parts.back().size() / 16) + pauses.word_ms;
        }
    }
    track.samples = place(parts, starts, at - pauses.word_ms + pauses.lead_ms);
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
