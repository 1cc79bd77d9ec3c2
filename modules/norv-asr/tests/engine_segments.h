// Engine segments for the tests of the segment steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/text.h"
#include "norv-asr/engine.h"

namespace norv::test {

inline EngineSegment segment(std::int64_t start, std::int64_t end, std::string text,
                             std::optional<float> confidence = std::nullopt,
                             std::optional<std::uint64_t> speaker = std::nullopt) {
    EngineSegment s;
    s.start_ms = start;
    s.end_ms = end;
    s.text = std::move(text);
    s.confidence = confidence;
    s.speaker = speaker;
    return s;
}

// The text's words, each `word_ms` long, back to back from `start`.
inline EngineSegment timed(std::int64_t start, std::int64_t word_ms, const std::string& text) {
    EngineSegment s = segment(start, start, text);
    std::vector<EngineWord> words;
    for (std::string_view const word : brund::split_white_space(text)) {
        words.push_back({std::string(word), s.end_ms, s.end_ms + word_ms, {}});
        s.end_ms += word_ms;
    }
    s.words = std::move(words);
    return s;
}

}  // namespace norv::test
