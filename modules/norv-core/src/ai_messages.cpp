/*
 * Turns actions into the JSON text of an outgoing envelope, and turns incoming replies and
 * registrations into typed records. The reading side parses the whole text into a generic value
 * first, picks a variant by its name, and then takes the fields through an ObjectReader. Two name
 * tables tie the wire names to positions, and those positions choose the reply branch and the
 * error kind, so their order is part of the logic. Failures travel as text, and BRUND_TRY passes
 * the first one on to the caller.
 */
#include "norv-core/ai_messages.h"

#include <array>

#include "brund-support/try.h"

namespace norv {

namespace json = brund::json;
using json::ObjectReader;
using json::Value;
using json::Writer;

namespace {

// The position of a name is the case number in the switch of read_reply, so "delta" has to stay at
// 1 and "embedded" at 3. A new name needs its own case there.
constexpr std::array<std::string_view, 5> reply_types = {"ready", "delta", "complete", "embedded", "failed"};

// read_ai_error casts the position of a name straight to AiError::Kind, so this order must match
// the enumerators. Swapping two names would still compile and give the wrong kind.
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

// Kinds whose payload is one bare string, as in {"Api":"quota used up"}. A kind listed neither
// here nor in has_record_payload counts as one without a payload.
bool has_text_payload(AiError::Kind kind) {
    using K = AiError::Kind;
    return kind == K::InvalidJson || kind == K::ModelUnavailable || kind == K::StreamError ||
           kind == K::Api || kind == K::BackendUnavailable || kind == K::Io;
}

// Each kind listed here also needs its own branch in read_ai_error, which reads its fields.
// Without one it would reach the last check there, which accepts only null.
bool has_record_payload(AiError::Kind kind) {
    using K = AiError::Kind;
    return kind == K::Http || kind == K::Truncated || kind == K::Unreachable;
}

std::expected<Value, std::string> parse_document(std::string_view bytes) {
    // The depth limit bounds the nesting of the input. A repeated key fails the parse, so no later
    // step has to decide which of two values counts.
    auto value = json::parse(bytes, {.max_depth = 127, .duplicates = json::Duplicates::Refuse});
    if (!value) return std::unexpected(value.error().message());
    return std::move(*value);
}

// The required() calls are chained without a check of their own, so this is where their outcome is
// looked at. Returning a record without this step could pass on fields still at their defaults.
std::expected<void, std::string> done(const ObjectReader& reader) {
    return reader.finish();
}

// Reads one inner list; read_reply passes it as the element reader of the outer list of vectors.
std::expected<std::vector<float>, std::string> read_vector(const Value& value) {
    return json::read_list(value, json::read_f32);
}

}  // namespace

void write_action(Writer& w, const Action& action) {
    w.begin_object();
    if (std::holds_alternative<PingAction>(action)) {
        write_tag_field(w, "type", "ping");
    } else if (const auto* embed = std::get_if<EmbedAction>(&action)) {
        write_tag_field(w, "type", "embed");
        write_str_field(w, "client", embed->client);
        write_str_field(w, "model", embed->model);
        w.key("inputs").begin_array();
        for (const auto& input : embed->inputs) w.value(input);
        w.end_array();
    } else {
        // The last branch assumes GenerateAction: std::get throws for any other alternative, so a
        // new kind of action needs its own branch above.
        const auto& generate = std::get<GenerateAction>(action);
        write_tag_field(w, "type", "generate");
        write_str_field(w, "client", generate.client);
        write_str_field(w, "model", generate.model);
        write_chat_request_field(w, "request", generate.request);
        write_opt_json_field(w, "schema", generate.schema);
        write_bool_field(w, "stream", generate.stream);
    }
    w.end_object();
}

std::string write_envelope(const Envelope& envelope) {
    std::string out;
    // Only a starting capacity for short envelopes; longer ones make the string grow.
    out.reserve(128);
    Writer w(out);
    w.begin_object();
    write_str_field(w, "version", envelope.version);
    write_str_field(w, "token", envelope.token);
    // The key is written alone because write_action supplies the object that is its value; nothing
    // may be written between the two calls.
    w.key("action");
    write_action(w, envelope.action);
    w.end_object();
    return out;
}

// Gives the position in reply_types, so "complete" gives 2. The comparison is exact, including
// case, and an unknown name gives an error built from the accepted names.
std::expected<std::size_t, std::string> read_reply_type(std::string_view type) {
    for (std::size_t i = 0; i < reply_types.size(); ++i)
        if (reply_types[i] == type) return i;
    return std::unexpected(json::unknown_variant(type, reply_types));
}

// Gives the position in ai_error_names, so "Truncated" gives 7, which the caller may cast to
// AiError::Kind.
std::expected<std::size_t, std::string> read_ai_error_variant(std::string_view name) {
    for (std::size_t i = 0; i < ai_error_names.size(); ++i)
        if (ai_error_names[i] == name) return i;
    return std::unexpected(json::unknown_variant(name, ai_error_names));
}

// Views the same bytes as characters without copying them, so they only have to live as long as
// the call.
std::expected<std::size_t, std::string> read_ai_error_variant(std::span<const std::uint8_t> name) {
    return read_ai_error_variant(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

// Accepts two forms: a bare name for a kind without a payload, such as "TimedOut", and an object
// with a single member whose key is the name, such as {"Truncated":{"max_tokens":512}}.
std::expected<AiError, std::string> read_ai_error(const Value& value) {
    AiError error;
    if (value.is_string()) {
        auto index = BRUND_TRY(read_ai_error_variant(value.get_ref<const std::string&>()));
        error.kind = static_cast<AiError::Kind>(index);
        // A bare "Http" is refused here, since it would otherwise yield an error whose status and
        // body were never read.
        if (has_text_payload(error.kind) || has_record_payload(error.kind))
            return std::unexpected(json::invalid_type(value, "enum AiError with a payload"));
        return error;
    }
    // Exactly one member is required: an empty object has no name to read, and begin() below
    // relies on there being a member.
    if (!value.is_object() || value.size() != 1)
        return std::unexpected(json::invalid_type(value, "enum AiError"));
    auto member = value.begin();
    auto index = BRUND_TRY(read_ai_error_variant(member.key()));
    error.kind = static_cast<AiError::Kind>(index);
    const Value& payload = *member;
    using K = AiError::Kind;
    if (has_text_payload(error.kind)) {
        error.text = BRUND_TRY(json::read_string(payload));
    } else if (error.kind == K::Http) {
        auto reader = BRUND_TRY(ObjectReader::open(payload, "struct variant AiError::Http"));
        reader.required("status", error.status, json::read_i32)
            .required("body", error.body, json::read_string);
        BRUND_TRY(done(reader));
    } else if (error.kind == K::Truncated) {
        auto reader = BRUND_TRY(ObjectReader::open(payload, "struct variant AiError::Truncated"));
        reader.required("max_tokens", error.max_tokens, json::read_u32);
        BRUND_TRY(done(reader));
    } else if (error.kind == K::Unreachable) {
        auto reader = BRUND_TRY(ObjectReader::open(payload, "struct variant AiError::Unreachable"));
        reader.required("service", error.service, json::read_string)
            .required("url", error.url, json::read_string)
            .required("detail", error.detail, json::read_string);
        BRUND_TRY(done(reader));
    } else if (!payload.is_null()) {
        // A kind without a payload may still come as an object, but only with null:
        // {"TimedOut":null} reads the same as "TimedOut".
        return std::unexpected(json::invalid_type(payload, "unit variant"));
    }
    return error;
}

std::expected<Reply, std::string> read_reply(std::string_view bytes) {
    Value value = BRUND_TRY(parse_document(bytes));
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "internally tagged enum Reply"));
    auto type = value.find("type");
    if (type == value.end()) return std::unexpected(json::missing_field("type"));
    if (!type->is_string()) return std::unexpected(json::invalid_type(*type, "a string"));
    auto index = BRUND_TRY(read_reply_type(type->get_ref<const std::string&>()));
    auto reader = BRUND_TRY(ObjectReader::open(value, "struct variant Reply"));
    // The numbers are positions in reply_types. read_reply_type returns nothing above 4, so the
    // default branch is reached by "failed" alone.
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
            FailedReply failed;
            // The error is nested in either form read_ai_error knows, for example
            // {"type":"failed","error":"TimedOut"}.
            reader.required("error", failed.error, read_ai_error);
            BRUND_TRY(done(reader));
            return failed;
        }
    }
}

std::expected<Registration, std::string> read_registration(std::string_view bytes) {
    Value value = BRUND_TRY(parse_document(bytes));
    auto reader = BRUND_TRY(ObjectReader::open(value, "struct Registration"));
    Registration registration;
    // Wider than the record's field, so that 70000 can be seen and refused instead of wrapping to
    // 4464.
    std::uint32_t port = 0;
    reader.required("pid", registration.pid, json::read_u32)
        .required("port", port,
                  [](const Value& v) -> std::expected<std::uint32_t, std::string> {
                      auto n = json::read_u32(v);
                      // Catches 65536 and above within 32 bits; 0 is accepted.
                      if (n && *n > 65535) return std::unexpected(json::invalid_value(v.dump(), "u16"));
                      // An integer that does not fit 32 unsigned bits, such as -1, is reported as
                      // a bad value, while text or a fraction falls through to the type error
                      // below.
                      if (!n && v.is_number_integer())
                          return std::unexpected(json::invalid_value(v.dump(), "u16"));
                      if (!n) return std::unexpected(json::invalid_type(v, "u16"));
                      return n;
                  })
        .required("token", registration.token, json::read_string)
        .required("version", registration.version, json::read_string)
        .required("engine", registration.engine, json::read_string);
    BRUND_TRY(done(reader));
    // Loses nothing: the reader above lets through no port over 65535, and a failed read has
    // already returned.
    registration.port = static_cast<std::uint16_t>(port);
    return registration;
}

}  // namespace norv
