// norv's side of the JSON in the frames of the local AI protocol: the
// request Envelope it writes, the Reply it reads (with the AiError a failed
// reply carries), and the Registration in runtime.json. The framing and the
// socket belong to the local AI client; everything here is a pure function.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brund-json/json.h"
#include "norv-core/ai_requests.h"

namespace norv {

inline constexpr std::string_view local_ai_protocol_version = "brund-ai/1.3.0";

// The error of all AI work. Only the members of the kind's payload are used.
struct AiError {
    enum class Kind {
        Http,  // status, body
        EmptyResponse,
        InvalidJson,  // text
        MissingApiKey,
        ModelUnavailable,  // text: the model
        TimedOut,
        StreamError,  // text
        Truncated,    // max_tokens
        BadUrl,
        Parse,
        Api,          // text
        Unreachable,  // service, url, detail
        NoTranscript,
        LanguageUnsupported,
        BackendUnavailable,  // text
        Io,                  // text
    };
    Kind kind = Kind::EmptyResponse;
    std::int32_t status = 0;
    std::string body;
    std::string text;
    std::uint32_t max_tokens = 0;
    std::string service;
    std::string url;
    std::string detail;

    friend bool operator==(const AiError&, const AiError&) = default;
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
    std::optional<brund::json::Value> schema;  // none: free text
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
void write_action(brund::json::Writer& writer, const Action& action);

// Decoders of one whole document; only white space may follow the value.
// The error texts are the JSON layer's and are never shown to users.
std::expected<Reply, std::string> read_reply(std::string_view bytes);
// ready 0, delta 1, complete 2, embedded 3, failed 4.
std::expected<std::size_t, std::string> read_reply_type(std::string_view type);
// The position of the variant name in AiError::Kind.
std::expected<std::size_t, std::string> read_ai_error_variant(std::string_view name);
std::expected<std::size_t, std::string> read_ai_error_variant(std::span<const std::uint8_t> name);
std::expected<AiError, std::string> read_ai_error(const brund::json::Value& value);
std::expected<Registration, std::string> read_registration(std::string_view bytes);

}  // namespace norv
