#include "brund-ai/protocol.h"

#include <fmt/format.h>

#include <array>

#include "brund-support/try.h"

namespace brund::ai {

using json::ObjectReader;
using json::Value;
using json::Writer;

namespace {

constexpr std::array<std::string_view, 5> reply_types = {"ready", "delta", "complete", "embedded", "failed"};

constexpr std::array<std::string_view, 16> ai_error_names = {"Http",
                                                             "EmptyResponse",
                                                             "InvalidJson",
                                                             "MissingApiKey",
                                                             "ModelUnavailable",
                                                             "TimedOut",
                                                             "StreamError",
                                                             "Truncated",
                                                             "BadUrl",
                                                             "Parse",
                                                             "Api",
                                                             "Unreachable",
                                                             "NoTranscript",
                                                             "LanguageUnsupported",
                                                             "BackendUnavailable",
                                                             "Io"};

using K = AiError::Kind;

// The kind's value when it has no payload.
std::optional<AiError> plain_error(K kind) {
    switch (kind) {
        case K::EmptyResponse:
            return AiError::empty_response();
        case K::MissingApiKey:
            return AiError::missing_api_key();
        case K::TimedOut:
            return AiError::timed_out();
        case K::BadUrl:
            return AiError::bad_url();
        case K::Parse:
            return AiError::parse();
        case K::NoTranscript:
            return AiError::no_transcript();
        case K::LanguageUnsupported:
            return AiError::language_unsupported();
        default:
            return std::nullopt;
    }
}

// The maker of the kind's value when its payload is one text.
using TextError = AiError (*)(std::string);
TextError text_error(K kind) {
    switch (kind) {
        case K::InvalidJson:
            return &AiError::invalid_json;
        case K::ModelUnavailable:
            return &AiError::model_unavailable;
        case K::StreamError:
            return &AiError::stream_error;
        case K::Api:
            return &AiError::api;
        case K::BackendUnavailable:
            return &AiError::backend_unavailable;
        case K::Io:
            return &AiError::io;
        default:
            return nullptr;
    }
}

std::expected<Value, std::string> parse_document(std::string_view bytes) {
    auto value = json::parse(bytes, {.max_depth = 127, .duplicates = json::Duplicates::Refuse});
    if (!value) return std::unexpected(value.error().message());
    return std::move(*value);
}

std::expected<void, std::string> done(const ObjectReader& reader) {
    return reader.finish();
}

std::expected<std::vector<float>, std::string> read_vector(const Value& value) {
    return json::read_list(value, json::read_f32);
}

}  // namespace

std::string AiError::message() const {
    static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
        return ((std::variant_alternative_t<I, Value>::kind == static_cast<Kind>(I)) && ...);
    }(std::make_index_sequence<std::variant_size_v<Value>>()));
    struct Visitor {
        std::string operator()(const Http& e) const {
            return fmt::format("Server error {}: {}", e.status, e.body);
        }
        std::string operator()(const Plain<Kind::EmptyResponse>&) const {
            return "The model returned an empty response.";
        }
        std::string operator()(const Text<Kind::InvalidJson>& e) const {
            return "The model returned malformed output: " + e.text;
        }
        std::string operator()(const Plain<Kind::MissingApiKey>&) const { return "No API key is set."; }
        std::string operator()(const Text<Kind::ModelUnavailable>& e) const {
            return fmt::format("The model “{}” is not available.", e.text);
        }
        std::string operator()(const Plain<Kind::TimedOut>&) const {
            return "Summarization took too long and was stopped. Try again, or switch the backend in "
                   "Settings → Summary.";
        }
        std::string operator()(const Text<Kind::StreamError>& e) const {
            return "The model reported an error while streaming: " + e.text;
        }
        std::string operator()(const Truncated& e) const {
            return fmt::format(
                "The answer was cut off at the model's output limit ({} tokens) and may be incomplete.",
                e.max_tokens);
        }
        std::string operator()(const Plain<Kind::BadUrl>&) const {
            return "Invalid base URL for the OpenAI-compatible backend.";
        }
        std::string operator()(const Plain<Kind::Parse>&) const {
            return "Could not read the response of the OpenAI-compatible backend.";
        }
        std::string operator()(const Text<Kind::Api>& e) const { return "API error: " + e.text; }
        std::string operator()(const Unreachable& e) const {
            return fmt::format("Could not reach {} at {}: {}", e.service, e.url, e.detail);
        }
        std::string operator()(const Plain<Kind::NoTranscript>&) const {
            return "This meeting has no transcript yet.";
        }
        std::string operator()(const Plain<Kind::LanguageUnsupported>&) const {
            return "The selected model does not support this language.";
        }
        std::string operator()(const Text<Kind::BackendUnavailable>& e) const { return e.text; }
        std::string operator()(const Text<Kind::Io>& e) const { return e.text; }
    };
    return std::visit(Visitor{}, value_);
}

const std::string* AiError::text_payload() const {
    return std::visit(
        [](const auto& e) -> const std::string* {
            if constexpr (requires { e.text; }) {
                return &e.text;
            } else {
                return nullptr;
            }
        },
        value_);
}

void write_action(Writer& w, const Action& action) {
    w.begin_object();
    if (std::holds_alternative<PingAction>(action)) {
        w.field("type", "ping");
    } else if (const auto* embed = std::get_if<EmbedAction>(&action)) {
        w.field("type", "embed");
        w.field("client", embed->client);
        w.field("model", embed->model);
        w.key("inputs").begin_array();
        for (const auto& input : embed->inputs) w.value(input);
        w.end_array();
    } else {
        const auto& generate = std::get<GenerateAction>(action);
        w.field("type", "generate");
        w.field("client", generate.client);
        w.field("model", generate.model);
        write_chat_request_field(w, "request", generate.request);
        w.key("schema");
        if (generate.schema) {
            w.value(*generate.schema);
        } else {
            w.null();
        }
        w.field("stream", generate.stream);
    }
    w.end_object();
}

std::string write_envelope(const Envelope& envelope) {
    std::string out;
    out.reserve(128);
    Writer w(out);
    w.begin_object();
    w.field("version", envelope.version);
    w.field("token", envelope.token);
    w.key("action");
    write_action(w, envelope.action);
    w.end_object();
    return out;
}

std::expected<std::size_t, std::string> read_reply_type(std::string_view type) {
    for (std::size_t i = 0; i < reply_types.size(); ++i)
        if (reply_types[i] == type) return i;
    return std::unexpected(json::unknown_variant(type, reply_types));
}

std::expected<std::size_t, std::string> read_ai_error_variant(std::string_view name) {
    for (std::size_t i = 0; i < ai_error_names.size(); ++i)
        if (ai_error_names[i] == name) return i;
    return std::unexpected(json::unknown_variant(name, ai_error_names));
}

std::expected<std::size_t, std::string> read_ai_error_variant(std::span<const std::uint8_t> name) {
    return read_ai_error_variant(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

std::expected<AiError, std::string> read_ai_error(const Value& value) {
    if (value.is_string()) {
        const auto kind =
            static_cast<K>(BRUND_TRY(read_ai_error_variant(value.get_ref<const std::string&>())));
        if (auto error = plain_error(kind)) return std::move(*error);
        return std::unexpected(json::invalid_type(value, "enum AiError with a payload"));
    }
    if (!value.is_object() || value.size() != 1)
        return std::unexpected(json::invalid_type(value, "enum AiError"));
    auto member = value.begin();
    const auto kind = static_cast<K>(BRUND_TRY(read_ai_error_variant(member.key())));
    const Value& payload = *member;
    if (const auto make = text_error(kind)) return make(BRUND_TRY(json::read_string(payload)));
    switch (kind) {
        case K::Http: {
            AiError::Http http;
            auto reader = BRUND_TRY(ObjectReader::open(payload, "struct variant AiError::Http"));
            reader.required("status", http.status, json::read_i32)
                .required("body", http.body, json::read_string);
            BRUND_TRY(done(reader));
            return AiError::http(http.status, std::move(http.body));
        }
        case K::Truncated: {
            AiError::Truncated truncated;
            auto reader = BRUND_TRY(ObjectReader::open(payload, "struct variant AiError::Truncated"));
            reader.required("max_tokens", truncated.max_tokens, json::read_u32);
            BRUND_TRY(done(reader));
            return AiError::truncated(truncated.max_tokens);
        }
        case K::Unreachable: {
            AiError::Unreachable unreachable;
            auto reader = BRUND_TRY(ObjectReader::open(payload, "struct variant AiError::Unreachable"));
            reader.required("service", unreachable.service, json::read_string)
                .required("url", unreachable.url, json::read_string)
                .required("detail", unreachable.detail, json::read_string);
            BRUND_TRY(done(reader));
            return AiError::unreachable(std::move(unreachable.service), std::move(unreachable.url),
                                        std::move(unreachable.detail));
        }
        default:
            break;
    }
    if (!payload.is_null()) return std::unexpected(json::invalid_type(payload, "unit variant"));
    return *plain_error(kind);
}

std::expected<Reply, std::string> read_reply(std::string_view bytes) {
    Value value = BRUND_TRY(parse_document(bytes));
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "internally tagged enum Reply"));
    auto type = value.find("type");
    if (type == value.end()) return std::unexpected(json::missing_field("type"));
    if (!type->is_string()) return std::unexpected(json::invalid_type(*type, "a string"));
    auto index = BRUND_TRY(read_reply_type(type->get_ref<const std::string&>()));
    auto reader = BRUND_TRY(ObjectReader::open(value, "struct variant Reply"));
    switch (index) {
        case 0: {
            ReadyReply ready;
            reader.required("version", ready.version, json::read_string)
                .required("engine", ready.engine, json::read_string);
            BRUND_TRY(done(reader));
            return ready;
        }
        case 1: {
            DeltaReply delta;
            reader.required("text", delta.text, json::read_string);
            BRUND_TRY(done(reader));
            return delta;
        }
        case 2: {
            CompleteReply complete;
            reader.required("text", complete.text, json::read_string);
            BRUND_TRY(done(reader));
            return complete;
        }
        case 3: {
            EmbeddedReply embedded;
            reader.required("vectors", embedded.vectors,
                            [](const Value& v) { return json::read_list(v, read_vector); });
            BRUND_TRY(done(reader));
            return embedded;
        }
        default: {
            std::optional<AiError> error;
            reader.required("error", error, read_ai_error);
            BRUND_TRY(done(reader));
            return FailedReply{std::move(*error)};
        }
    }
}

std::expected<Registration, std::string> read_registration(std::string_view bytes) {
    Value value = BRUND_TRY(parse_document(bytes));
    auto reader = BRUND_TRY(ObjectReader::open(value, "struct Registration"));
    Registration registration;
    std::uint32_t port = 0;
    reader.required("pid", registration.pid, json::read_u32)
        .required("port", port,
                  [](const Value& v) -> std::expected<std::uint32_t, std::string> {
                      auto n = json::read_u32(v);
                      if (n && *n > 65535) return std::unexpected(json::invalid_value(v.dump(), "u16"));
                      if (!n && v.is_number_integer())
                          return std::unexpected(json::invalid_value(v.dump(), "u16"));
                      if (!n) return std::unexpected(json::invalid_type(v, "u16"));
                      return n;
                  })
        .required("token", registration.token, json::read_string)
        .required("version", registration.version, json::read_string)
        .required("engine", registration.engine, json::read_string);
    BRUND_TRY(done(reader));
    registration.port = static_cast<std::uint16_t>(port);
    return registration;
}

}  // namespace brund::ai
