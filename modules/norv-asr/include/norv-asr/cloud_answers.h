// The answers of the two cloud speech services, read strictly (one object,
// keys exact, no key twice, required fields present and typed, at most 127
// levels), what an ElevenLabs answer becomes as transcript segments, and the
// language code of what a service reports. Pure, callable from any thread;
// a reader's failure text is for tests only, never shown.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norv-asr/engine.h"

namespace norv {

namespace openai {

struct ResponseSegment {
    double start = 0.0;
    double end = 0.0;
    std::string text;
    friend bool operator==(const ResponseSegment&, const ResponseSegment&) = default;
};

struct TimestampedWord {
    double start = 0.0;
    double end = 0.0;
    std::string word;
    friend bool operator==(const TimestampedWord&, const TimestampedWord&) = default;
};

struct Response {
    std::string text;
    std::optional<double> duration;
    std::optional<std::vector<ResponseSegment>> segments;
    std::optional<std::vector<TimestampedWord>> words;
    std::optional<std::string> language;
    friend bool operator==(const Response&, const Response&) = default;
};

}  // namespace openai

namespace elevenlabs {

struct ResponseWord {
    std::optional<std::string> text;
    std::optional<std::string> type;
    std::optional<double> start;
    std::optional<double> end;
    std::optional<std::string> speaker_id;
    friend bool operator==(const ResponseWord&, const ResponseWord&) = default;
};

struct Response {
    std::optional<std::string> text;
    std::optional<double> audio_duration_secs;
    std::optional<std::vector<ResponseWord>> words;
    std::optional<std::string> language_code;
    friend bool operator==(const Response&, const Response&) = default;
};

}  // namespace elevenlabs

std::expected<openai::Response, std::string> parse_openai_response(std::string_view body);
std::expected<elevenlabs::Response, std::string> parse_elevenlabs_response(std::string_view body);

// Spacing joins the words of a segment; a segment closes on a word gap over
// 0.6 s or a change of speaker (speakers numbered 0, 1, ... by first
// appearance); only segments with text after trimming are kept, times in ms
// (halves away from zero, 0 for NaN and for none above zero). Without words,
// the trimmed text over [0, audio duration].
std::vector<EngineSegment> elevenlabs_segments(const elevenlabs::Response& response);

// The two-letter code of a reported language: any two ASCII letters, or one
// of 24 languages by ISO 639-2 code or English name, any case; none else.
std::optional<std::string> cloud_language_code(std::string_view reported);

}  // namespace norv
