/*
 * Speaks the OpenAI chat protocol to a configurable base URL, for whole and streamed answers. Both
 * paths check the URL and then build the request in chat_body, which gets the model name from
 * resolved_model; without a configured name, the first model the server lists is looked up and
 * kept for later calls. Whole answers are parsed into a JSON value, while streamed lines pass
 * through a pull reader into openai_stream_line, which keeps its progress in an OpenAiStreamState.
 * With local_engine set the rules are stricter, and an answer counts only once the finish reason
 * "stop" was seen.
 */
#include "brund-ai/openai_compat.h"

#include <fmt/format.h>

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "brund-support/try.h"

namespace brund::ai {

namespace {

// Limits how much of a server's error text goes into an error, in characters rather than bytes.
constexpr std::size_t api_error_chars = 240;

// The first `count` characters of a valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    // Moves on by whole encoded characters, so the cut never falls inside one: two characters of
    // "aéb" are "aé", which is 3 bytes.
    for (std::size_t n = 0; n < count && at < text.size(); ++n) at += decode_utf8(text, at).size;
    return std::string(text.substr(0, at));
}

AiError api_error(const HttpResponse& response) {
    const std::string text = response_text(response);
    return AiError::api(text.empty() ? std::string("unknown") : first_chars(text, api_error_chars));
}

const json::Value* finish_reason(const json::Value& value) {
    static const json::Value::json_pointer pointer("/choices/0/finish_reason");
    // Asked first because at() throws when the path does not exist. The pointer also finds a
    // member named "0" when "choices" is an object.
    if (!value.contains(pointer)) return nullptr;
    return &value.at(pointer);
}

// A missing, null or non-string reason matches nothing, so the answer is then false for any reason
// asked about.
bool finish_reason_is(const json::Value& value, std::string_view reason) {
    const json::Value* found = finish_reason(value);
    return found && found->is_string() && found->get_ref<const std::string&>() == reason;
}

// choices[0].<member>.content when choices is a non-empty array.
const json::Value* first_choice_content(const json::Value& value, std::string_view member) {
    if (!value.is_object()) return nullptr;
    auto choices = value.find("choices");
    if (choices == value.end() || !choices->is_array() || choices->empty()) return nullptr;
    const json::Value& first = choices->front();
    if (!first.is_object()) return nullptr;
    auto holder = first.find(member);
    if (holder == first.end() || !holder->is_object()) return nullptr;
    auto content = holder->find("content");
    // The content can be of any type, null included, so the caller has to check for a string.
    return content == holder->end() ? nullptr : &*content;
}

json::Value widened(float value) {
    // A float has no JSON text of its own here: the double it widens to is
    // written, and a non-finite one as null.
    return json::Value(static_cast<double>(value));
}

}  // namespace

// The model name is trimmed, so one made only of blanks counts as not configured and leads to the
// lookup in resolved_model.
OpenAiCompatProvider::OpenAiCompatProvider(std::string base_url, std::string api_key, std::string model,
                                           std::shared_ptr<HttpTransport> transport,
                                           std::shared_ptr<AiHttpClient> http_client)
    : base_url_(std::move(base_url)),
      api_key_(std::move(api_key)),
      model_(trim(model)),
      transport_(std::move(transport)),
      http_client_(std::move(http_client)) {}

// Does not start a lookup itself, so the name can change from "local model" to the discovered one
// after the first request. An empty discovered name also falls back to "local model".
std::string OpenAiCompatProvider::display_name() const {
    std::string name = model_;
    if (name.empty()) {
        std::lock_guard lock(discovered_mutex_);
        if (discovered_) name = *discovered_;
    }
    if (name.empty()) name = "local model";
    return fmt::format("{} (OpenAI-compatible)", name);
}

HttpRequest OpenAiCompatProvider::with_key(HttpRequest request) const {
    // Without a key no header is added, rather than a "Bearer" with nothing after it.
    if (api_key_.empty()) return request;
    return add_header(std::move(request), "Authorization", fmt::format("Bearer {}", api_key_));
}

// Derived from the chat URL so that both addresses follow the same rules for the base:
// ".../v1/chat/completions" becomes ".../v1/models".
std::optional<std::string> models_url(std::string_view base) {
    auto url = chat_completions_url(base);
    if (!url) return std::nullopt;
    // The suffix is removed as often as it occurs at the end, so a base that already contained it
    // gives the same result.
    constexpr std::string_view suffix = "/chat/completions";
    while (std::string_view(*url).ends_with(suffix)) url->resize(url->size() - suffix.size());
    return *url + "/models";
}

// Keeps the server's order, which matters because resolved_model takes the first id. Elements
// without a string id are skipped, and a reply without a "data" array gives an empty list.
Task<AiResult<std::vector<std::string>>> OpenAiCompatProvider::list_models(
    std::chrono::milliseconds limit) const {
    auto url = models_url(base_url_);
    if (!url) co_return std::unexpected(AiError::bad_url());
    HttpRequest request{"GET", std::move(*url), {}, {}, limit};
    request = with_key(std::move(request));
    AiResult<HttpResponse> response = co_await transport_->send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response).error());
    if (response->status < 200 || response->status > 299) co_return std::unexpected(api_error(*response));
    auto value = json::parse(response->body);
    if (!value) co_return std::unexpected(AiError::parse());
    std::vector<std::string> ids;
    if (value->is_object()) {
        auto data = value->find("data");
        if (data != value->end() && data->is_array()) {
            for (const json::Value& element : *data) {
                if (!element.is_object()) continue;
                auto id = element.find("id");
                if (id != element.end() && id->is_string()) ids.push_back(id->get<std::string>());
            }
        }
    }
    co_return ids;
}

// Returns the configured name, or else the first one the server lists. discovery_ lets one caller
// at a time do the lookup, while discovered_mutex_ guards only the stored value, which
// display_name reads too.
Task<std::string> OpenAiCompatProvider::resolved_model() const {
    if (!model_.empty()) co_return model_;
    {
        // Held only inside this block and never across a co_await: the coroutine could resume on
        // another thread, and a std::mutex must be unlocked by the thread that locked it.
        std::lock_guard lock(discovered_mutex_);
        if (discovered_) co_return *discovered_;
    }
    AsyncMutex::Guard guard = co_await discovery_.lock();
    {
        // The second look is needed because another call may have finished the lookup during the
        // wait. If two calls start together, the second finds the first one's result here and
        // sends no request.
        std::lock_guard lock(discovered_mutex_);
        if (discovered_) co_return *discovered_;
    }
    AiResult<std::vector<std::string>> listed = co_await list_models();
    // A failed listing and an empty one both give an empty name. It is stored as well and then
    // counts as discovered, so later calls do not ask again.
    std::string first = listed && !listed->empty() ? listed->front() : std::string();
    {
        std::lock_guard lock(discovered_mutex_);
        discovered_ = first;
    }
    co_return first;
}

// A coroutine because finding the model name may take a request of its own.
Task<json::Value> OpenAiCompatProvider::chat_body(ChatRequest request,
                                                  std::optional<json::Value> response_format,
                                                  bool stream) const {
    std::string model = co_await resolved_model();
    json::Value body = json::Value::object();
    body["model"] = std::move(model);
    body["messages"] = chat_request_messages_json(request);
    body["max_tokens"] = request.max_tokens;
    body["stream"] = stream;
    // These members are not part of the standard OpenAI request, so only a local engine gets them.
    // They turn off thinking in the chat template and reuse of the cached prompt.
    if (local_engine) {
        body["chat_template_kwargs"] = json::Value{{"enable_thinking", false}};
        body["cache_prompt"] = false;
    }
    // Sampling values that are not set are left out, so the server's defaults hold.
    if (temperature) body["temperature"] = widened(*temperature);
    if (top_p) body["top_p"] = widened(*top_p);
    if (response_format) body["response_format"] = std::move(*response_format);
    co_return body;
}

Task<AiResult<std::string>> OpenAiCompatProvider::complete(ChatRequest request) const {
    std::optional<json::Value> no_format;
    co_return co_await complete_with_format(std::move(request), std::move(no_format));
}

Task<AiResult<std::string>> OpenAiCompatProvider::complete_with_format(
    ChatRequest request, std::optional<json::Value> response_format) const {
    auto url = chat_completions_url(base_url_);
    if (!url) co_return std::unexpected(AiError::bad_url());
    // Checked before chat_body, because its model lookup may already contact the same base with
    // the key.
    if (!is_allowed_ai_url(*url))
        co_return std::unexpected(AiError::backend_unavailable(std::string(remote_http_refused)));
    // Kept for the truncation error, since the request is moved away in the next step.
    const std::uint32_t max_tokens = request.max_tokens;
    json::Value body = co_await chat_body(std::move(request), std::move(response_format), false);
    HttpRequest http = post_json(std::move(*url), body);
    http.timeout = default_request_timeout;
    http = with_key(std::move(http));
    AiResult<HttpResponse> response = co_await transport_->send(std::move(http));
    if (!response) co_return std::unexpected(std::move(response).error());
    if (response->status < 200 || response->status > 299) co_return std::unexpected(api_error(*response));
    auto value = json::parse(response->body);
    if (!value) co_return std::unexpected(AiError::parse());
    // A cut-off answer is an error, not a short result. The test comes before the one for local
    // engines, which would also catch "length" but could not name the token limit.
    if (finish_reason_is(*value, "length")) co_return std::unexpected(AiError::truncated(max_tokens));
    // From a local engine a missing reason fails too; other servers may leave it out or use
    // another word.
    if (local_engine && !finish_reason_is(*value, "stop"))
        co_return std::unexpected(AiError::stream_error("The local model did not finish its answer."));
    const json::Value* content = first_choice_content(*value, "message");
    if (!content || !content->is_string()) co_return std::unexpected(AiError::parse());
    co_return think_strip(content->get_ref<const std::string&>());
}

namespace {

// What a stream line says, read in one pass without a value tree (the
// reader of most lines of every streamed answer). The members are those
// of the whole-value rules: "/choices/0/finish_reason", a top-level
// "error" (whatever it holds) with its "message", and the content of
// choices[0].delta; a member given twice counts as its last value.
struct StreamFields {
    std::optional<std::string> finish_reason;  // when a string
    // Kept apart from the message because an "error" of any type counts, even null, and most types
    // carry no message.
    bool has_error = false;
    std::optional<std::string> error_message;
    std::optional<std::string> content;  // when a string
};

using json::ParseError;
using json::PullReader;
using json::Token;

// Consumes exactly one value whatever its type, so the reader stands at the next member
// afterwards. A value that is not a string gives an empty optional; only malformed JSON is an
// error.
std::expected<std::optional<std::string>, ParseError> read_if_string(PullReader& r) {
    const Token token = BRUND_TRY(r.peek());
    if (token != Token::String) {
        BRUND_TRY(r.skip_value());
        return std::optional<std::string>();
    }
    return std::optional<std::string>(std::string(BRUND_TRY(r.read_string())));
}

// One element of "choices" (or its member "0"); `with_delta` for the first
// element of an array, the only place the pieces come from.
std::expected<void, ParseError> read_choice(PullReader& r, StreamFields& fields, bool with_delta) {
    if (BRUND_TRY(r.peek()) != Token::Object) {
        fields.finish_reason.reset();
        if (with_delta) fields.content.reset();
        return r.skip_value();
    }
    // Cleared before reading because a repeated choice replaces the earlier one as a whole: with
    // {"0":{"finish_reason":"stop"},"0":{}} no reason is left.
    fields.finish_reason.reset();
    if (with_delta) fields.content.reset();
    BRUND_TRY(r.begin_object());
    std::string name;
    while (BRUND_TRY(r.next_member(name))) {
        if (name == "finish_reason") {
            fields.finish_reason = BRUND_TRY(read_if_string(r));
        } else if (name == "delta" && with_delta) {
            // A second "delta" without content also wipes the content of the first.
            fields.content.reset();
            if (BRUND_TRY(r.peek()) != Token::Object) {
                BRUND_TRY(r.skip_value());
                continue;
            }
            BRUND_TRY(r.begin_object());
            std::string inner;
            while (BRUND_TRY(r.next_member(inner))) {
                if (inner == "content") {
                    fields.content = BRUND_TRY(read_if_string(r));
                } else {
                    BRUND_TRY(r.skip_value());
                }
            }
        } else {
            BRUND_TRY(r.skip_value());
        }
    }
    return {};
}

// Text that is valid JSON but not an object gives empty fields, not an error: for 42 nothing is
// set and the line has no effect.
std::expected<StreamFields, ParseError> read_stream_fields(std::string_view text) {
    PullReader r(text);
    StreamFields fields;
    if (BRUND_TRY(r.peek()) != Token::Object) {
        BRUND_TRY(r.skip_value());
        BRUND_TRY(r.finish());
        return fields;
    }
    BRUND_TRY(r.begin_object());
    std::string name;
    while (BRUND_TRY(r.next_member(name))) {
        if (name == "choices") {
            // A repeated "choices" starts afresh, even when its new value is neither an array nor
            // an object.
            fields.finish_reason.reset();
            fields.content.reset();
            const Token token = BRUND_TRY(r.peek());
            if (token == Token::Array) {
                BRUND_TRY(r.begin_array());
                for (bool first = true; BRUND_TRY(r.next_element()); first = false) {
                    if (first) {
                        BRUND_TRY(read_choice(r, fields, true));
                    } else {
                        // Later choices do not count, but they have to be consumed to reach the
                        // end of the array.
                        BRUND_TRY(r.skip_value());
                    }
                }
            } else if (token == Token::Object) {
                // "/choices/0/finish_reason" also matches a member named "0", so the reason is
                // read here. The content is not, as first_choice_content accepts only an array.
                BRUND_TRY(r.begin_object());
                std::string key;
                while (BRUND_TRY(r.next_member(key))) {
                    if (key == "0") {
                        BRUND_TRY(read_choice(r, fields, false));
                    } else {
                        BRUND_TRY(r.skip_value());
                    }
                }
            } else {
                BRUND_TRY(r.skip_value());
            }
        } else if (name == "error") {
            fields.has_error = true;
            // An earlier "error" may have left a message, which must not be reported for this one.
            fields.error_message.reset();
            if (BRUND_TRY(r.peek()) != Token::Object) {
                BRUND_TRY(r.skip_value());
                continue;
            }
            BRUND_TRY(r.begin_object());
            std::string key;
            while (BRUND_TRY(r.next_member(key))) {
                if (key == "message") {
                    fields.error_message = BRUND_TRY(read_if_string(r));
                } else {
                    BRUND_TRY(r.skip_value());
                }
            }
        } else {
            BRUND_TRY(r.skip_value());
        }
    }
    BRUND_TRY(r.finish());
    return fields;
}

}  // namespace

// Handles one line of a server-sent event stream. Within a line an error comes before a
// truncation, and both come before the content, so a line that fails adds no text. Lines without
// the "data:" field, such as the blank ones between events, are passed over.
AiResult<StreamStep> openai_stream_line(OpenAiStreamState& state, std::string_view line) {
    if (line.size() < 5 || !line.starts_with("data:")) return StreamStep::Continue;
    // The space after the colon is optional in this format, so only the five characters of "data:"
    // are cut and the rest is trimmed.
    const std::string_view rest = trim_line(line.substr(5));
    // Compared before parsing because this end mark is not valid JSON and would be taken for a
    // broken line.
    if (rest == "[DONE]") return StreamStep::Stop;
    auto fields = read_stream_fields(rest);
    if (!fields) {
        // A local engine's unreadable line ends the answer, since a piece of it may be lost; from
        // other servers such a line is skipped.
        if (state.local_engine) return std::unexpected(AiError::parse());
        return StreamStep::Continue;
    }
    // Only noted here: content in the same line is still added, and reading goes on until the end
    // mark or the end of the stream.
    if (fields->finish_reason == "stop") state.saw_stop = true;
    if (fields->has_error)
        return std::unexpected(AiError::stream_error(fields->error_message.value_or("unknown stream error")));
    if (fields->finish_reason == "length") return std::unexpected(AiError::truncated(state.max_tokens));
    if (fields->content && !fields->content->empty()) {
        // Tested before appending, so the answer never grows past the limit but may reach it. With
        // a limit of 10 and 8 bytes held, a piece of 2 fits and a piece of 3 fails.
        if (state.local_engine && state.answer.size() + fields->content->size() > local_engine_answer_limit)
            return std::unexpected(AiError::parse());
        state.answer += *fields->content;
        if (state.on_delta) state.on_delta(*fields->content);
    }
    return StreamStep::Continue;
}

Task<AiResult<std::string>> OpenAiCompatProvider::complete_stream(ChatRequest request,
                                                                  DeltaSink on_delta) const {
    auto url = chat_completions_url(base_url_);
    if (!url) co_return std::unexpected(AiError::bad_url());
    if (!is_allowed_ai_url(*url))
        co_return std::unexpected(AiError::backend_unavailable(std::string(remote_http_refused)));
    OpenAiStreamState state;
    state.local_engine = local_engine;
    // Read before the request is moved into chat_body; openai_stream_line needs it for the
    // truncation error.
    state.max_tokens = request.max_tokens;
    state.on_delta = std::move(on_delta);
    std::optional<json::Value> no_format;
    json::Value body = co_await chat_body(std::move(request), std::move(no_format), true);
    HttpRequest http{"POST", *url, {{"Content-Type", "application/json"}}, json::dump(body), {}};
    http = with_key(std::move(http));
    AiResult<HttpStream> stream = co_await http_client_->open_stream(std::move(http));
    if (!stream) co_return std::unexpected(std::move(stream).error());
    if (stream->status() < 200 || stream->status() > 299) {
        std::string text = co_await stream->rest_as_text();
        // Line breaks go before the cut, so they do not use up any of the characters kept.
        std::erase(text, '\n');
        if (text.empty()) text = fmt::format("Status {}", stream->status());
        co_return std::unexpected(AiError::api(first_chars(text, api_error_chars)));
    }
    StreamLines lines(*stream, AiError::parse());
    bool stopped = false;
    // The flag is needed because the break below leaves only the inner loop. Lines after the end
    // mark are ignored, even those in the same batch.
    while (!stopped) {
        AiResult<std::optional<std::vector<std::string>>> complete = co_await lines.next();
        if (!complete) co_return std::unexpected(std::move(complete).error());
        if (!*complete) break;
        for (const std::string& line : **complete) {
            AiResult<StreamStep> step = openai_stream_line(state, line);
            if (!step) co_return std::unexpected(std::move(step).error());
            if (*step == StreamStep::Stop) {
                stopped = true;
                break;
            }
        }
    }
    // For a local engine even a stream closed by "[DONE]" fails if no "stop" came before it, and
    // the text gathered so far is dropped.
    if (state.local_engine && !state.saw_stop)
        co_return std::unexpected(AiError::stream_error("The local model stream ended before completion."));
    co_return std::move(state.answer);
}

// Removes thinking blocks only from the start of the text, along with the white space around them.
// "<think>a</think> <think>b</think> Hi" gives "Hi", while a block after the first word of the
// answer stays.
std::string think_strip(std::string_view text) {
    constexpr std::string_view open = "<think>";
    constexpr std::string_view close = "</think>";
    for (;;) {
        text = trim_start(text);
        if (text.empty()) return {};
        if (!text.starts_with(open)) return std::string(text);
        const std::size_t end = text.find(close, open.size());
        // A block that is never closed means the answer itself did not begin, so nothing is
        // returned.
        if (end == std::string_view::npos) return {};
        // In "<think>ab</think>c" the closing tag is found at 9 and is 8 long, so 17 characters go
        // and "c" remains for the next round.
        text.remove_prefix(end + close.size());
    }
}

}  // namespace brund::ai
