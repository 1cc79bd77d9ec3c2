/*
 * Turns an AiError into a sentence for the user or into JSON, and builds one from system errors.
 * Both outputs choose by the payload the error carries, and the JSON form tags it with the name of
 * its kind. The system error helpers all end in the IoError overload, so the same failure reads
 * alike whichever form it came in.
 */
#include "brund-ai/error.h"

#include <fmt/format.h>

#include "brund-json/json.h"

namespace brund::ai {

namespace {

// These names become keys and values in the JSON of write_ai_error, so changing one changes what
// its readers see.
constexpr std::string_view kind_name(AiError::Kind kind) {
    using K = AiError::Kind;
    switch (kind) {
        case K::Http:
            return "Http";
        case K::EmptyResponse:
            return "EmptyResponse";
        case K::InvalidJson:
            return "InvalidJson";
        case K::MissingApiKey:
            return "MissingApiKey";
        case K::ModelUnavailable:
            return "ModelUnavailable";
        case K::TimedOut:
            return "TimedOut";
        case K::StreamError:
            return "StreamError";
        case K::Truncated:
            return "Truncated";
        case K::BadUrl:
            return "BadUrl";
        case K::Parse:
            return "Parse";
        case K::Api:
            return "Api";
        case K::Unreachable:
            return "Unreachable";
        case K::NoTranscript:
            return "NoTranscript";
        case K::LanguageUnsupported:
            return "LanguageUnsupported";
        case K::BackendUnavailable:
            return "BackendUnavailable";
        case K::Io:
            return "Io";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new kind is missing above.
    return "Io";
}

}  // namespace

// Replaces some common failures with advice and leaves the rest to the error's own message.
std::string ai_error_message(const AiError& error) {
    if (const auto* http = error.http_payload()) {
        if (http->status == 401 || http->status == 403)
            return fmt::format("The API key was rejected (HTTP {}) — check it in Settings.", http->status);
        if (http->status == 429) return "Rate limit reached — wait a moment and try again.";
        if (http->status >= 500 && http->status <= 599)
            return fmt::format("The provider is having trouble (HTTP {}) — try again later.", http->status);
        // Statuses without advice end here: a 404, for example, keeps its own message.
        return error.message();
    }
    if (error.kind() == AiError::Kind::MissingApiKey)
        return "No API key is set — add one in Settings → Summary.";
    // The timeout is recognised by the words in the detail text, so this branch depends on that
    // wording.
    if (const auto* unreachable = error.unreachable_payload();
        unreachable && unreachable->detail.find("timed out") != std::string::npos) {
        return "The request timed out — check your internet connection and try again.";
    }
    return error.message();
}

// The kind's name is the key and the payload its value, as in
// {"Http":{"status":429,"body":"..."}}. Callers can pass a writer that is already inside a larger
// document.
void write_ai_error(json::Writer& w, const AiError& error) {
    const std::string_view name = kind_name(error.kind());
    if (const auto* http = error.http_payload()) {
        w.begin_object().key(name).begin_object();
        w.field("status", static_cast<std::int64_t>(http->status)).field("body", http->body);
        w.end_object().end_object();
    } else if (const auto* truncated = error.truncated_payload()) {
        w.begin_object().key(name).begin_object();
        w.field("max_tokens", static_cast<std::uint64_t>(truncated->max_tokens));
        w.end_object().end_object();
    } else if (const auto* unreachable = error.unreachable_payload()) {
        w.begin_object().key(name).begin_object();
        w.field("service", unreachable->service)
            .field("url", unreachable->url)
            .field("detail", unreachable->detail);
        w.end_object().end_object();
    } else if (const auto* text = error.text_payload()) {
        // A payload of plain text is written directly as the value, with no inner object.
        w.begin_object().field(name, *text).end_object();
    } else {
        // An error without a payload is just its name as a string, so readers must accept both a
        // string and an object.
        w.value(name);
    }
}

std::string write_ai_error(const AiError& error) {
    std::string out;
    json::Writer w(out);
    write_ai_error(w, error);
    return out;
}

AiError ai_io_error(const IoError& error) {
    return AiError::io(error.display_text());
}

AiError ai_io_error(const std::error_code& error) {
    return ai_io_error(IoError::from_error_code(error));
}

// Takes the code as an argument, so the caller must save errno before another call can change it.
AiError ai_errno_error(int code) {
    return ai_io_error(IoError::from_errno(code));
}

}  // namespace brund::ai
