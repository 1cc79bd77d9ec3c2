// The JSON in the frames of the local AI protocol, for both sides: the
// request Envelope (written by the client, read by brund-ai-runtime), the
// Reply (written by the runtime, read by the client, with the AiError a
// failed reply carries), and the Registration in runtime.json. The framing
// and the socket live in local_frames.h; everything here is a pure function.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brund-ai/chat.h"
#include "brund-json/json.h"

namespace brund::ai {

inline constexpr std::string_view local_ai_protocol_version = "brund-ai/1.3.0";

// The error of all AI work: one alternative per kind of failure, holding
// that kind's payload and nothing else. The alternatives stand in the order
// of Kind, which is also the order of the variant names on the wire.
class AiError {
public:
    enum class Kind {
        Http,
        EmptyResponse,
        InvalidJson,
        MissingApiKey,
        ModelUnavailable,
        TimedOut,
        StreamError,
        Truncated,
        BadUrl,
        Parse,
        Api,
        Unreachable,
        NoTranscript,
        LanguageUnsupported,
        BackendUnavailable,
        Io,
    };

    // The payloads with named fields.
    struct Http {
        static constexpr Kind kind = Kind::Http;
        std::int32_t status = 0;  // the HTTP status, or a program's exit code
        std::string body;
        friend bool operator==(const Http&, const Http&) = default;
    };
    struct Truncated {
        static constexpr Kind kind = Kind::Truncated;
        std::uint32_t max_tokens = 0;  // the output limit the answer reached
        friend bool operator==(const Truncated&, const Truncated&) = default;
    };
    struct Unreachable {
        static constexpr Kind kind = Kind::Unreachable;
        std::string service;  // a short name for people, e.g. "Ollama"
        std::string url;
        std::string detail;  // the transport's failure
        friend bool operator==(const Unreachable&, const Unreachable&) = default;
    };

    static AiError http(std::int32_t status, std::string body) {
        return AiError(std::in_place, Http{status, std::move(body)});
    }
    static AiError empty_response() { return AiError(std::in_place, Plain<Kind::EmptyResponse>{}); }
    static AiError invalid_json(std::string detail) {
        return AiError(std::in_place, Text<Kind::InvalidJson>{std::move(detail)});
    }
    static AiError missing_api_key() { return AiError(std::in_place, Plain<Kind::MissingApiKey>{}); }
    static AiError model_unavailable(std::string model) {
        return AiError(std::in_place, Text<Kind::ModelUnavailable>{std::move(model)});
    }
    static AiError timed_out() { return AiError(std::in_place, Plain<Kind::TimedOut>{}); }
    static AiError stream_error(std::string detail) {
        return AiError(std::in_place, Text<Kind::StreamError>{std::move(detail)});
    }
    static AiError truncated(std::uint32_t max_tokens) {
        return AiError(std::in_place, Truncated{max_tokens});
    }
    static AiError bad_url() { return AiError(std::in_place, Plain<Kind::BadUrl>{}); }
    static AiError parse() { return AiError(std::in_place, Plain<Kind::Parse>{}); }
    static AiError api(std::string detail) {
        return AiError(std::in_place, Text<Kind::Api>{std::move(detail)});
    }
    static AiError unreachable(std::string service, std::string url, std::string detail) {
        return AiError(std::in_place, Unreachable{std::move(service), std::move(url), std::move(detail)});
    }
    static AiError no_transcript() { return AiError(std::in_place, Plain<Kind::NoTranscript>{}); }
    static AiError language_unsupported() {
        return AiError(std::in_place, Plain<Kind::LanguageUnsupported>{});
    }
    // `sentence` is shown to users as it is.
    static AiError backend_unavailable(std::string sentence) {
        return AiError(std::in_place, Text<Kind::BackendUnavailable>{std::move(sentence)});
    }
    static AiError io(std::string text) { return AiError(std::in_place, Text<Kind::Io>{std::move(text)}); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // The display text, what log lines show: "Server error 500: busy",
    // "Could not reach Ollama at http://127.0.0.1:11434: refused"; the text
    // of BackendUnavailable and Io unchanged.
    std::string message() const;

    const Http* http_payload() const { return std::get_if<Http>(&value_); }
    const Truncated* truncated_payload() const { return std::get_if<Truncated>(&value_); }
    const Unreachable* unreachable_payload() const { return std::get_if<Unreachable>(&value_); }
    // The one text of InvalidJson, ModelUnavailable, StreamError, Api,
    // BackendUnavailable and Io; null for the other kinds.
    const std::string* text_payload() const;

    friend bool operator==(const AiError&, const AiError&) = default;

private:
    template <Kind K>
    struct Plain {
        static constexpr Kind kind = K;
        friend bool operator==(const Plain&, const Plain&) = default;
    };
    template <Kind K>
    struct Text {
        static constexpr Kind kind = K;
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    using Value =
        std::variant<Http, Plain<Kind::EmptyResponse>, Text<Kind::InvalidJson>, Plain<Kind::MissingApiKey>,
                     Text<Kind::ModelUnavailable>, Plain<Kind::TimedOut>, Text<Kind::StreamError>, Truncated,
                     Plain<Kind::BadUrl>, Plain<Kind::Parse>, Text<Kind::Api>, Unreachable,
                     Plain<Kind::NoTranscript>, Plain<Kind::LanguageUnsupported>,
                     Text<Kind::BackendUnavailable>, Text<Kind::Io>>;
    template <typename T>
    AiError(std::in_place_t, T value) : value_(std::move(value)) {}

    Value value_;
};

struct PingAction {};
struct EmbedAction {
    std::string client;
    std::string model;
    std::vector<std::string> inputs;
};
struct GenerateAction {
    std::string client;
    std::string model;
    ChatRequest request;
    std::optional<json::Value> schema;  // none: free text
    bool stream = false;
};
using Action = std::variant<PingAction, EmbedAction, GenerateAction>;

struct Envelope {
    std::string version = std::string(local_ai_protocol_version);
    std::string token;
    Action action;
};

struct ReadyReply {
    std::string version;
    std::string engine;
};
struct DeltaReply {
    std::string text;
};
struct CompleteReply {
    std::string text;
};
struct EmbeddedReply {
    std::vector<std::vector<float>> vectors;
};
struct FailedReply {
    AiError error;
};
using Reply = std::variant<ReadyReply, DeltaReply, CompleteReply, EmbeddedReply, FailedReply>;

struct Registration {
    std::uint32_t pid = 0;
    std::uint16_t port = 0;
    std::string token;
    std::string version;
    std::string engine;
};

// Compact, members in protocol order. The caller checks the length limit.
std::string write_envelope(const Envelope& envelope);
void write_action(json::Writer& writer, const Action& action);

// Decoders of one whole document; only white space may follow the value.
// The error texts are the JSON layer's and are never shown to users.
std::expected<Reply, std::string> read_reply(std::string_view bytes);
// ready 0, delta 1, complete 2, embedded 3, failed 4.
std::expected<std::size_t, std::string> read_reply_type(std::string_view type);
// The position of the variant name in AiError::Kind.
std::expected<std::size_t, std::string> read_ai_error_variant(std::string_view name);
std::expected<std::size_t, std::string> read_ai_error_variant(std::span<const std::uint8_t> name);
std::expected<AiError, std::string> read_ai_error(const json::Value& value);
std::expected<Registration, std::string> read_registration(std::string_view bytes);

// The runtime's side. One Envelope by the strict request rules: unknown or
// repeated members of the envelope and of embed and generate actions are
// refused, a ping ignores every member but "type", "type" may stand
// anywhere, a schema keeps the last of repeated members and null is none.
std::expected<Envelope, std::string> read_envelope(std::string_view bytes);

// Compact, "type" first, texts with the standard escapes and vector
// components as the shortest single-precision text (exponent -6 to 12 in
// plain notation, else "1e-7", "1.5e+13"; NaN and infinity as null).
std::string write_reply(const Reply& reply);
void append_ai_error_json(std::string& out, const AiError& error);
void append_reply_float(std::string& out, float value);
std::string write_registration(const Registration& registration);

}  // namespace brund::ai
