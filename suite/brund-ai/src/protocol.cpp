/*
 * Turns the messages between a client and the local runtime into JSON and back: envelopes that
 * carry an action, the replies to them, and a registration record. Replies and registrations are
 * read by parsing a whole document and then taking its members by name. Envelopes are pulled token
 * by token in two passes: the first finds the action's type, the second reads the members by that
 * type. Failures travel up through BRUND_TRY and reach the callers of the public readers as plain
 * strings.
 */
#include "brund-ai/protocol.h"

#include <fmt/format.h>

#include <array>
#include <string>

#include "brund-support/try.h"

namespace brund::ai {

using json::ObjectReader;
using json::Value;
using json::Writer;

namespace {

// The position of a name is the index of its alternative in Reply, because write_reply looks it up
// with reply.index(). It is also the case number in read_reply, so the list, the variant and that
// switch must change together.
constexpr std::array<std::string_view, 5> reply_types = {"ready", "delta", "complete", "embedded", "failed"};

// The position of a name is the numeric value of its AiError::Kind: reading casts the position to
// a kind, and writing casts the kind to a position. The static_assert in message() does not cover
// this list, so a new kind needs its name added at the matching place.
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
        // Kinds with a payload end here, which lets read_ai_error tell a complete bare name from
        // one that lacks its payload.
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

// Repeated member names and nesting deeper than 127 are refused here, so the lookups that follow
// find at most one member of a name.
std::expected<Value, std::string> parse_document(std::string_view bytes) {
    auto value = json::parse(bytes, {.max_depth = 127, .duplicates = json::Duplicates::Refuse});
    if (!value) return std::unexpected(value.error().message());
    return std::move(*value);
}

// Ends a chain of required() calls. Those calls give back the reader and not a result, so a
// missing or badly typed member shows up only here, and the values they fill must not be used
// before this succeeds.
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
    // There is one overload for each kind and no catch-all, so a kind added to the variant without
    // a text fails to compile.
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
        // The payload is shown without a prefix, since it can be a whole sentence already, as in
        // the errors made in runtime_connection.cpp.
        std::string operator()(const Text<Kind::BackendUnavailable>& e) const { return e.text; }
        std::string operator()(const Text<Kind::Io>& e) const { return e.text; }
    };
    return std::visit(Visitor{}, value_);
}

// Gives a pointer into this error, so it holds only as long as the error lives unchanged. Null
// means that the kind has no single text.
const std::string* AiError::text_payload() const {
    return std::visit(
        [](const auto& e) -> const std::string* {
            // Tests for a member called text and not for a list of kinds, so a new alternative
            // with such a member is picked up by append_ai_error_json as well.
            if constexpr (requires { e.text; }) {
                return &e.text;
            } else {
                return nullptr;
            }
        },
        value_);
}

// The member names must match the lists in pull_action, which refuses unknown ones for embed and
// generate. Their order is free, as the reader finds the type in a pass of its own.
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
        // A missing schema is written as null. On reading, null and an absent member both leave
        // the optional empty.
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

// Gives the position in reply_types, so "complete" yields 2, the case that read_reply then takes.
// The comparison is exact, and an unknown name fails with the known ones at hand for the message.
std::expected<std::size_t, std::string> read_reply_type(std::string_view type) {
    for (std::size_t i = 0; i < reply_types.size(); ++i)
        if (reply_types[i] == type) return i;
    return std::unexpected(json::unknown_variant(type, reply_types));
}

// Callers cast the position to AiError::Kind: "Truncated" stands at position 7 and so becomes the
// kind with value 7.
std::expected<std::size_t, std::string> read_ai_error_variant(std::string_view name) {
    for (std::size_t i = 0; i < ai_error_names.size(); ++i)
        if (ai_error_names[i] == name) return i;
    return std::unexpected(json::unknown_variant(name, ai_error_names));
}

// Views the bytes as characters without copying them, so both overloads share one comparison.
std::expected<std::size_t, std::string> read_ai_error_variant(std::span<const std::uint8_t> name) {
    return read_ai_error_variant(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

// Takes two shapes: a bare name such as "TimedOut", or an object whose one member is named after
// the kind, such as {"Api":"text"}. Kinds without a payload may also come as {"TimedOut":null}.
std::expected<AiError, std::string> read_ai_error(const Value& value) {
    if (value.is_string()) {
        const auto kind =
            static_cast<K>(BRUND_TRY(read_ai_error_variant(value.get_ref<const std::string&>())));
        if (auto error = plain_error(kind)) return std::move(*error);
        // The name is known but its kind needs a payload, as with a bare "Http".
        return std::unexpected(json::invalid_type(value, "enum AiError with a payload"));
    }
    // The name of the one member picks the kind, so an empty object or one with two members cannot
    // be read.
    if (!value.is_object() || value.size() != 1)
        return std::unexpected(json::invalid_type(value, "enum AiError"));
    auto member = value.begin();
    const auto kind = static_cast<K>(BRUND_TRY(read_ai_error_variant(member.key())));
    const Value& payload = *member;
    // Kinds with one text are settled here, which leaves the struct kinds to the switch and the
    // kinds without a payload to the code after it.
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
    // The optional holds a value here because text_error, the switch and plain_error together
    // cover all 16 kinds. A new kind left out of all three would dereference an empty optional.
    return *plain_error(kind);
}

std::expected<Reply, std::string> read_reply(std::string_view bytes) {
    Value value = BRUND_TRY(parse_document(bytes));
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "internally tagged enum Reply"));
    // The type is looked up in the parsed tree, so it may stand anywhere among the members.
    auto type = value.find("type");
    if (type == value.end()) return std::unexpected(json::missing_field("type"));
    if (!type->is_string()) return std::unexpected(json::invalid_type(*type, "a string"));
    auto index = BRUND_TRY(read_reply_type(type->get_ref<const std::string&>()));
    auto reader = BRUND_TRY(ObjectReader::open(value, "struct variant Reply"));
    // The cases are positions in reply_types. The default is 4, "failed", as read_reply_type gives
    // no higher number.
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
            // Starts empty and is filled by the reader. The dereference below relies on done()
            // having returned early if the error was missing or unreadable.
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
    // Read as 32 bits first, so that a number too large for a port can be reported as a bad value
    // and not as a wrong type.
    std::uint32_t port = 0;
    reader.required("pid", registration.pid, json::read_u32)
        .required("port", port,
                  [](const Value& v) -> std::expected<std::uint32_t, std::string> {
                      auto n = json::read_u32(v);
                      // 65535 passes; 65536 still fits 32 bits but not 16, so it is refused here.
                      if (n && *n > 65535) return std::unexpected(json::invalid_value(v.dump(), "u16"));
                      // An integer that read_u32 cannot take, such as -1, is still a number out of
                      // range. Text and other kinds of value go on to the type error below.
                      if (!n && v.is_number_integer())
                          return std::unexpected(json::invalid_value(v.dump(), "u16"));
                      if (!n) return std::unexpected(json::invalid_type(v, "u16"));
                      return n;
                  })
        .required("token", registration.token, json::read_string)
        .required("version", registration.version, json::read_string)
        .required("engine", registration.engine, json::read_string);
    BRUND_TRY(done(reader));
    // The cast loses nothing, because done() has succeeded and the reader above refused values
    // over 65535.
    registration.port = static_cast<std::uint16_t>(port);
    return registration;
}

namespace {

using json::ParseError;
using json::PullReader;
using json::Token;

std::string refused(const ParseError& error) {
    return error.message();
}

// The action's type, found in a first pass, so that a "type" after the
// other members decides how they are read.
std::expected<std::string, std::string> find_action_type(std::string_view bytes) {
    PullReader r(bytes);
    std::optional<std::string> type;
    std::string name;
    // The walk is a lambda so that BRUND_TRY can return a ParseError from it, while the function
    // itself returns a string.
    auto walk = [&]() -> std::expected<void, ParseError> {
        BRUND_TRY(r.begin_object());
        while (BRUND_TRY(r.next_member(name))) {
            // Other members are skipped without judgement, since the second pass refuses unknown
            // and repeated ones. An action that is not an object is skipped too, and so ends as a
            // missing type unless another action supplies one.
            if (name != "action" || BRUND_TRY(r.peek()) != Token::Object) {
                BRUND_TRY(r.skip_value());
                continue;
            }
            BRUND_TRY(r.begin_object());
            std::string member;
            while (BRUND_TRY(r.next_member(member))) {
                if (member != "type") {
                    BRUND_TRY(r.skip_value());
                    continue;
                }
                // The found type is kept across the whole walk, so a second one is refused even
                // when it sits in a second action object.
                if (type) return std::unexpected(r.error_at_name(json::duplicate_field("type")));
                if (BRUND_TRY(r.peek()) != Token::String)
                    return std::unexpected(r.error_here("invalid type, expected a string"));
                type = std::string(BRUND_TRY(r.read_string()));
            }
        }
        return r.finish();
    };
    if (auto walked = walk(); !walked) return std::unexpected(refused(walked.error()));
    if (!type) return std::unexpected(json::missing_field("type"));
    return std::move(*type);
}

std::expected<std::string, ParseError> pull_text(PullReader& r) {
    return json::pull(r, json::read_string);
}

std::expected<bool, ParseError> pull_flag(PullReader& r) {
    return json::pull(r, json::read_bool);
}

// Marks `name` as seen; a second sighting is a duplicate.
template <std::size_t N>
std::expected<std::size_t, ParseError> known_member(PullReader& r, const std::string& name,
                                                    const std::array<std::string_view, N>& names,
                                                    std::array<bool, N>& seen) {
    // Meant to run right after next_member, while the member's value is still unread. The position
    // it returns is the case number in the caller's switch: with the names of embed, "model" gives
    // 2.
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] != name) continue;
        if (seen[i]) return std::unexpected(r.error_at_name(json::duplicate_field(name)));
        seen[i] = true;
        return i;
    }
    return std::unexpected(r.error_at_name("unknown field `" + name + "`"));
}

// Reports the first name in list order that was not seen. The default optional_index of N matches
// no position, so every member is then required; passing an index lets that one member be absent.
template <std::size_t N>
std::expected<void, ParseError> all_seen(PullReader& r, const std::array<std::string_view, N>& names,
                                         const std::array<bool, N>& seen, std::size_t optional_index = N) {
    for (std::size_t i = 0; i < N; ++i)
        if (!seen[i] && i != optional_index)
            return std::unexpected(r.error_here(json::missing_field(names[i])));
    return {};
}

std::expected<Action, ParseError> pull_action(PullReader& r, std::string_view type) {
    if (BRUND_TRY(r.peek()) != Token::Object)
        return std::unexpected(r.error_here("expected an action object"));
    BRUND_TRY(r.begin_object());
    std::string name;
    // A ping carries no data, so its other members are skipped whatever their names, unlike in the
    // branches below.
    if (type == "ping") {
        while (BRUND_TRY(r.next_member(name))) BRUND_TRY(r.skip_value());
        return PingAction{};
    }
    if (type == "embed") {
        static constexpr std::array<std::string_view, 4> names = {"type", "client", "model", "inputs"};
        std::array<bool, 4> seen{};
        EmbedAction embed;
        while (BRUND_TRY(r.next_member(name))) {
            switch (BRUND_TRY(known_member(r, name, names, seen))) {
                case 0:
                    // The type is known from the first pass, so its value is only stepped over. It
                    // still has to count as seen for all_seen to succeed.
                    BRUND_TRY(r.skip_value());
                    break;
                case 1:
                    embed.client = BRUND_TRY(pull_text(r));
                    break;
                case 2:
                    embed.model = BRUND_TRY(pull_text(r));
                    break;
                default:
                    embed.inputs = BRUND_TRY(json::pull_list(r, json::read_string));
                    break;
            }
        }
        BRUND_TRY(all_seen(r, names, seen));
        return embed;
    }
    if (type == "generate") {
        static constexpr std::array<std::string_view, 6> names = {"type",    "client", "model",
                                                                  "request", "schema", "stream"};
        std::array<bool, 6> seen{};
        GenerateAction generate;
        while (BRUND_TRY(r.next_member(name))) {
            switch (BRUND_TRY(known_member(r, name, names, seen))) {
                case 0:
                    BRUND_TRY(r.skip_value());
                    break;
                case 1:
                    generate.client = BRUND_TRY(pull_text(r));
                    break;
                case 2:
                    generate.model = BRUND_TRY(pull_text(r));
                    break;
                case 3:
                    generate.request = BRUND_TRY(pull_chat_request(r));
                    break;
                case 4: {
                    Value schema = BRUND_TRY(r.read_value());
                    if (!schema.is_null()) generate.schema = std::move(schema);
                    break;
                }
                default:
                    generate.stream = BRUND_TRY(pull_flag(r));
                    break;
            }
        }
        // Position 4 is "schema", the one member that may be left out; a missing "stream" is an
        // error.
        BRUND_TRY(all_seen(r, names, seen, 4));
        return generate;
    }
    return std::unexpected(r.error_here(
        json::unknown_variant(type, std::array<std::string_view, 3>{"ping", "embed", "generate"})));
}

// Fills the envelope in whatever order the members come, which works because the action's type is
// passed in. Version and token are only read here, and serve() in runtime_connection.cpp compares
// them.
std::expected<Envelope, ParseError> pull_envelope(PullReader& r, std::string_view type) {
    static constexpr std::array<std::string_view, 3> names = {"version", "token", "action"};
    std::array<bool, 3> seen{};
    Envelope envelope;
    std::string name;
    BRUND_TRY(r.begin_object());
    while (BRUND_TRY(r.next_member(name))) {
        switch (BRUND_TRY(known_member(r, name, names, seen))) {
            case 0:
                envelope.version = BRUND_TRY(pull_text(r));
                break;
            case 1:
                envelope.token = BRUND_TRY(pull_text(r));
                break;
            default:
                envelope.action = BRUND_TRY(pull_action(r, type));
                break;
        }
    }
    BRUND_TRY(all_seen(r, names, seen));
    BRUND_TRY(r.finish());
    return envelope;
}

void append_text(std::string& out, std::string_view text) {
    json::append_quoted(out, text);
}

}  // namespace

// Walks the same bytes twice, each time with a new reader, since the first pass has used up its
// own. The action's members can thus go straight into the right struct even when "type" comes
// last, with no tree built for the whole envelope.
std::expected<Envelope, std::string> read_envelope(std::string_view bytes) {
    const std::string type = BRUND_TRY(find_action_type(bytes));
    PullReader r(bytes);
    auto envelope = pull_envelope(r, type);
    if (!envelope) return std::unexpected(refused(envelope.error()));
    return std::move(*envelope);
}

void append_reply_float(std::string& out, float value) {
    // The search for the exponent must begin at the new number, because the reply before it
    // already holds the letter e, as in "type".
    const std::size_t start = out.size();
    json::append_float(out, value);
    // The shared writer leaves out the sign of a positive exponent.
    const std::size_t e = out.find('e', start);
    // 1e20 becomes 1e+20, while 1e-7 and numbers without an exponent stay as they are.
    if (e != std::string::npos && e + 1 < out.size() && out[e + 1] != '-') out.insert(e + 1, 1, '+');
}

// Writes the shapes that read_ai_error takes. A limit of 4096 tokens gives
// {"Truncated":{"max_tokens":4096}}, and a timeout gives just "TimedOut" in quotes. The accessors
// return null for a kind that is not theirs, so the first one that answers decides the form.
void append_ai_error_json(std::string& out, const AiError& error) {
    const std::string_view name = ai_error_names[static_cast<std::size_t>(error.kind())];
    auto open = [&] {
        out += "{\"";
        // The name goes in without escaping, which holds as long as the names in the list are
        // plain letters.
        out += name;
        out += "\":";
    };
    if (const auto* text = error.text_payload()) {
        open();
        append_text(out, *text);
        out += '}';
    } else if (const auto* http = error.http_payload()) {
        open();
        out += "{\"status\":";
        out += std::to_string(http->status);
        out += ",\"body\":";
        append_text(out, http->body);
        out += "}}";
    } else if (const auto* truncated = error.truncated_payload()) {
        open();
        out += "{\"max_tokens\":";
        out += std::to_string(truncated->max_tokens);
        out += "}}";
    } else if (const auto* unreachable = error.unreachable_payload()) {
        open();
        out += "{\"service\":";
        append_text(out, unreachable->service);
        out += ",\"url\":";
        append_text(out, unreachable->url);
        out += ",\"detail\":";
        append_text(out, unreachable->detail);
        out += "}}";
    } else {
        // No accessor answered, so the kind has no payload and its name alone is the whole value.
        append_text(out, name);
    }
}

std::string write_reply(const Reply& reply) {
    std::string out = "{\"type\":\"";
    out += reply_types[reply.index()];
    out += '"';
    if (const auto* ready = std::get_if<ReadyReply>(&reply)) {
        out += ",\"version\":";
        append_text(out, ready->version);
        out += ",\"engine\":";
        append_text(out, ready->engine);
    } else if (const auto* delta = std::get_if<DeltaReply>(&reply)) {
        out += ",\"text\":";
        append_text(out, delta->text);
    } else if (const auto* complete = std::get_if<CompleteReply>(&reply)) {
        out += ",\"text\":";
        append_text(out, complete->text);
    } else if (const auto* embedded = std::get_if<EmbeddedReply>(&reply)) {
        out += ",\"vectors\":[";
        // The comma goes before each element except the first, so an empty list or an empty vector
        // comes out as [].
        for (std::size_t i = 0; i < embedded->vectors.size(); ++i) {
            if (i > 0) out += ',';
            out += '[';
            const auto& vector = embedded->vectors[i];
            for (std::size_t j = 0; j < vector.size(); ++j) {
                if (j > 0) out += ',';
                append_reply_float(out, vector[j]);
            }
            out += ']';
        }
        out += ']';
    } else {
        out += ",\"error\":";
        append_ai_error_json(out, std::get<FailedReply>(reply).error);
    }
    out += '}';
    return out;
}

std::string write_registration(const Registration& registration) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.field("pid", registration.pid);
    // Widened for writing; read_registration checks the range and narrows it again.
    w.field("port", static_cast<std::uint32_t>(registration.port));
    w.field("token", registration.token);
    w.field("version", registration.version);
    w.field("engine", registration.engine);
    w.end_object();
    return out;
}

}  // namespace brund::ai
