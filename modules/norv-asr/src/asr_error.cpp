/*
 * Turns a transcription error into the sentence shown for it. The message is chosen by the error's
 * kind, and its variable parts come from three accessors that look into the one variant holding
 * the error's data. An accessor that does not fit the held alternative gives an empty view or null
 * instead of failing, so kind and alternative must agree for a message to be complete.
 */
#include "norv-asr/asr_error.h"

#include <fmt/format.h>

#include "brund-support/text.h"

namespace norv {

namespace {

constexpr std::size_t http_detail_chars = 300;

// Joins several lambdas into one visitor; the using declaration puts their call operators into a
// single overload set.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// clang 16 (the fuzz build) does not deduce an aggregate's arguments itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Trims first, so that surrounding blanks do not use up the limit, then advances by whole decoded
// characters, so the cut never falls inside one: 400 two-byte characters stop at offset 600, after
// 300 of them.
std::string AsrError::http_error_detail(std::string_view body) {
    const std::string_view trimmed = brund::trim(body);
    std::size_t offset = 0;
    for (std::size_t chars = 0; offset < trimmed.size() && chars < http_detail_chars; ++chars) {
        offset += brund::decode_utf8(trimmed, offset).size;
    }
    return std::string(trimmed.substr(0, offset));
}

std::string AsrError::message() const {
    switch (kind()) {
        case Kind::Unavailable:
            return std::string(text());
        case Kind::ModelMissing:
            return fmt::format("The model “{}” is not downloaded yet.", text());
        case Kind::ModelLoad:
            return fmt::format(
                "The model “{}” could not be loaded. Delete the downloaded models in Settings and try again.",
                text());
        case Kind::Download:
            return fmt::format("Model download failed: {}", text());
        case Kind::ElevenLabsMissingApiKey:
            return "No ElevenLabs API key — add it in Settings → Transcription.";
        case Kind::ElevenLabsHttp:
            // The pointer is not checked: this kind must hold an alternative with an http member.
            return fmt::format("ElevenLabs transcription failed (HTTP {}): {}", http()->status,
                               http()->detail);
        case Kind::ElevenLabsInvalidResponse:
            return "ElevenLabs returned an unexpected response.";
        case Kind::OpenAiMissingApiKey:
            return "No OpenAI API key — add it in Settings → Transcription.";
        case Kind::OpenAiHttp:
            return fmt::format("OpenAI transcription failed (HTTP {}): {}", http()->status, http()->detail);
        case Kind::OpenAiInvalidResponse:
            return "OpenAI returned an unexpected transcription response.";
        case Kind::Network:
            return fmt::format("Network error: {}", text());
        case Kind::Audio:
            return fmt::format("Audio could not be read: {}", text());
        case Kind::Io:
            return fmt::format("I/O error: {}", io_error()->display_text());
        case Kind::Cancelled:
            return "Transcription was cancelled.";
        case Kind::Internal:
            return fmt::format("Internal transcription error: {}", text());
    }
    return {};
}

std::string_view AsrError::text() const {
    // For an I/O error the non-template lambda wins over the generic one, whatever members that
    // type has.
    return std::visit(Overloaded{[](const auto& v) -> std::string_view {
                                     // Chosen at compile time per alternative, so a new one with a
                                     // text member needs no change here.
                                     if constexpr (requires { v.text; }) {
                                         return v.text;
                                     } else {
                                         return {};
                                     }
                                 },
                                 [](const brund::IoError&) -> std::string_view { return {}; }},
                      value_);
}

const AsrError::Http* AsrError::http() const {
    return std::visit(
        [](const auto& v) -> const Http* {
            if constexpr (requires { v.http; }) {
                return &v.http;
            } else {
                return nullptr;
            }
        },
        value_);
}

const brund::IoError* AsrError::io_error() const {
    return std::get_if<brund::IoError>(&value_);
}

}  // namespace norv
