// The one error of the speech layer: local engines, model downloads, audio
// input, diarization and the cloud engines. Callers show message() and never
// look at the kind; the kinds exist for the code that makes the errors and
// for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "brund-support/io_error.h"

namespace norv {

class AsrError {
public:
    // The order is the declaration order of the variants.
    enum class Kind {
        Unavailable,
        ModelMissing,
        ModelLoad,
        Download,
        ElevenLabsMissingApiKey,
        ElevenLabsHttp,
        ElevenLabsInvalidResponse,
        OpenAiMissingApiKey,
        OpenAiHttp,
        OpenAiInvalidResponse,
        Network,
        Audio,
        Io,
        Cancelled,
        Internal,
    };

    // The payload of the two HTTP kinds.
    struct Http {
        std::uint16_t status = 0;
        std::string detail;  // the trimmed body, at most 300 characters
        friend bool operator==(const Http&, const Http&) = default;
    };

    // A sentence shown as it is.
    static AsrError unavailable(std::string text) {
        return AsrError(text_of<Kind::Unavailable>(std::move(text)));
    }
    // `model` is the model's display name, e.g. "Parakeet TDT v3".
    static AsrError model_missing(std::string model) {
        return AsrError(text_of<Kind::ModelMissing>(std::move(model)));
    }
    static AsrError model_load(std::string model) {
        return AsrError(text_of<Kind::ModelLoad>(std::move(model)));
    }
    static AsrError download(std::string text) { return AsrError(text_of<Kind::Download>(std::move(text))); }
    static AsrError elevenlabs_missing_api_key() { return AsrError(Plain<Kind::ElevenLabsMissingApiKey>{}); }
    // `body` is the answer's text; it is trimmed and cut to 300 characters.
    static AsrError elevenlabs_http(std::uint16_t status, std::string_view body) {
        return AsrError(HttpOf<Kind::ElevenLabsHttp>{{status, http_error_detail(body)}});
    }
    static AsrError elevenlabs_invalid_response() {
        return AsrError(Plain<Kind::ElevenLabsInvalidResponse>{});
    }
    static AsrError openai_missing_api_key() { return AsrError(Plain<Kind::OpenAiMissingApiKey>{}); }
    static AsrError openai_http(std::uint16_t status, std::string_view body) {
        return AsrError(HttpOf<Kind::OpenAiHttp>{{status, http_error_detail(body)}});
    }
    static AsrError openai_invalid_response() { return AsrError(Plain<Kind::OpenAiInvalidResponse>{}); }
    static AsrError network(std::string text) { return AsrError(text_of<Kind::Network>(std::move(text))); }
    static AsrError audio(std::string text) { return AsrError(text_of<Kind::Audio>(std::move(text))); }
    static AsrError io(brund::IoError error) { return AsrError(std::move(error)); }
    static AsrError cancelled() { return AsrError(Plain<Kind::Cancelled>{}); }
    static AsrError internal(std::string text) { return AsrError(text_of<Kind::Internal>(std::move(text))); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }

    // The text users see, e.g. "Model download failed: connection refused".
    std::string message() const;

    // The text of the kinds that carry one (the model name of ModelMissing
    // and ModelLoad); empty for the others.
    std::string_view text() const;
    // The status and detail of the two HTTP kinds; null for the others.
    const Http* http() const;
    // The system's error of Io; null for the others.
    const brund::IoError* io_error() const;

    friend bool operator==(const AsrError&, const AsrError&) = default;

private:
    template <Kind K>
    struct Plain {
        friend bool operator==(const Plain&, const Plain&) = default;
    };
    template <Kind K>
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    template <Kind K>
    struct HttpOf {
        Http http;
        friend bool operator==(const HttpOf&, const HttpOf&) = default;
    };
    template <Kind K>
    static Text<K> text_of(std::string text) {
        return Text<K>{std::move(text)};
    }
    // What the HTTP kinds keep of a body: trimmed of white space, its first
    // 300 characters (a UTF-8 sequence is never cut in two).
    static std::string http_error_detail(std::string_view body);

    using Value =
        std::variant<Text<Kind::Unavailable>, Text<Kind::ModelMissing>, Text<Kind::ModelLoad>,
                     Text<Kind::Download>, Plain<Kind::ElevenLabsMissingApiKey>, HttpOf<Kind::ElevenLabsHttp>,
                     Plain<Kind::ElevenLabsInvalidResponse>, Plain<Kind::OpenAiMissingApiKey>,
                     HttpOf<Kind::OpenAiHttp>, Plain<Kind::OpenAiInvalidResponse>, Text<Kind::Network>,
                     Text<Kind::Audio>, brund::IoError, Plain<Kind::Cancelled>, Text<Kind::Internal>>;
    // Not a template: an unconstrained one would accept any type, and
    // std::function<std::expected<T, AsrError>()> then loops in clang's
    // constraint checks.
    explicit AsrError(Value value) : value_(std::move(value)) {}

    Value value_;
};

}  // namespace norv
