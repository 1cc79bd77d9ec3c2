/*
 * Turns chat requests into Anthropic Messages API calls and reads the answers back, either as one
 * JSON reply or as a stream of server-sent lines. Both ways share one body builder. The
 * whole-reply path goes through the transport, and a caller may force a tool there, while the
 * stream path goes through the provider's own HTTP client and runs its own retry loop. The
 * stream's lines pass one at a time through a parser whose state gathers the answer, the cut-off
 * flag and the caller's sink. A plain completion that hits the token limit ends as an error on
 * both paths.
 */
#include "brund-ai/anthropic.h"

#include <fmt/format.h>

#include "brund-json/json.h"
#include "brund-support/text.h"
#include "http_status.h"

namespace brund::ai {

namespace {

// The cache_control member is present only for a cached block; an uncached one leaves it out
// altogether rather than sending null.
json::Value text_block(const TextBlock& block) {
    json::Value object = json::Value::object();
    if (block.cached) object["cache_control"] = json::Value{{"type", "ephemeral"}};
    object["text"] = block.text;
    object["type"] = "text";
    return object;
}

void log(const Env& env, LogLevel level, std::string message) {
    LogEvent event;
    event.level = level;
    event.message = std::move(message);
    env.log(event);
}

// Used for log text only, so anything unexpected counts as 0: a usage value that is no object, a
// missing member, or one that is not a 64-bit integer.
std::int64_t usage_count(const json::Value& usage, const char* name) {
    if (!usage.is_object()) return 0;
    auto found = usage.find(name);
    if (found == usage.end() || !json::is_i64(*found)) return 0;
    return found->get<std::int64_t>();
}

// The system text goes out as a single block without a cache mark; in a chat request only the
// turns can carry one.
std::vector<TextBlock> system_blocks(const ChatRequest& request) {
    return {TextBlock{request.system, false}};
}

// Keeps the order of the turns and gives each its own message of one block. Neighbouring turns of
// the same role are not merged, and a turn's cached flag moves to its block.
std::vector<AnthropicMessage> request_messages(const ChatRequest& request) {
    std::vector<AnthropicMessage> messages;
    messages.reserve(request.turns.size());
    for (const ChatTurn& turn : request.turns)
        messages.push_back(AnthropicMessage{turn.role, {TextBlock{turn.content, turn.cached}}});
    return messages;
}

}  // namespace

// A null sleeper or client in the options is replaced by a real one, so the stream path can use
// both without a check. The transport has no such default and must be given.
AnthropicProvider::AnthropicProvider(std::string api_key, std::string model,
                                     std::shared_ptr<HttpTransport> transport, Env env, Options options)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      transport_(std::move(transport)),
      env_(std::move(env)),
      endpoint_(std::move(options.endpoint)),
      sleeper_(options.sleeper ? std::move(options.sleeper) : std::make_shared<TimerSleeper>()),
      client_(options.client ? std::move(options.client) : AiHttpClient::create()) {}

AnthropicProvider::AnthropicProvider(std::string api_key, std::string model,
                                     std::shared_ptr<HttpTransport> transport, Env env)
    : AnthropicProvider(std::move(api_key), std::move(model), std::move(transport), std::move(env),
                        Options{}) {}

std::string AnthropicProvider::display_name() const {
    return fmt::format("{} (Anthropic API)", model_);
}

// Adds the member only for names starting with "claude-haiku-", with the exact name
// "claude-haiku-4-5" left out. For other models the body has no thinking member at all, so the
// service's own default applies.
void AnthropicProvider::apply_thinking(json::Value& body) const {
    if (std::string_view(model_).starts_with("claude-haiku-") && model_ != "claude-haiku-4-5")
        body["thinking"] = json::Value{{"type", "disabled"}};
}

// Shared by messages() and complete_stream(), which adds the stream member itself. Any role but
// Assistant is sent as "user". With a tool, tool_choice names it, so the model has to answer
// through that tool; messages() counts on this when it looks for a tool_use block before anything
// else.
json::Value AnthropicProvider::body(const std::vector<TextBlock>& system,
                                    const std::vector<AnthropicMessage>& messages, std::uint32_t max_tokens,
                                    const std::optional<ToolSpec>& tool) const {
    json::Value body = json::Value::object();
    body["model"] = model_;
    body["max_tokens"] = max_tokens;
    body["system"] = json::Value::array();
    for (const TextBlock& block : system) body["system"].push_back(text_block(block));
    body["messages"] = json::Value::array();
    for (const AnthropicMessage& message : messages) {
        json::Value object = json::Value::object();
        object["role"] = message.role == ChatRole::Assistant ? "assistant" : "user";
        object["content"] = json::Value::array();
        for (const TextBlock& block : message.content) object["content"].push_back(text_block(block));
        body["messages"].push_back(std::move(object));
    }
    apply_thinking(body);
    if (tool) {
        json::Value spec = json::Value::object();
        spec["name"] = tool->name;
        spec["description"] = tool->description;
        spec["input_schema"] = tool->input_schema;
        body["tools"] = json::Value::array({spec});
        body["tool_choice"] = json::Value{{"type", "tool"}, {"name", tool->name}};
    }
    return body;
}

HttpRequest AnthropicProvider::request(const json::Value& body) const {
    HttpRequest request = post_json(endpoint_, body);
    request = add_header(std::move(request), "x-api-key", api_key_);
    request = add_header(std::move(request), "anthropic-version", std::string(anthropic_version));
    request.timeout = default_request_timeout;
    return request;
}

// The first tool_use block decides: if its input is missing or no object the result is empty, and
// later blocks are not looked at. Text blocks before it are skipped, so a content of text, then
// tool_use with input {"a":1}, gives that input as JSON text.
std::optional<std::string> anthropic_tool_input(const json::Value& response) {
    if (!response.is_object()) return std::nullopt;
    auto content = response.find("content");
    if (content == response.end() || !content->is_array()) return std::nullopt;
    for (const json::Value& block : *content) {
        if (!block.is_object()) continue;
        auto type = block.find("type");
        if (type == block.end() || !type->is_string() || *type != "tool_use") continue;
        auto input = block.find("input");
        if (input == block.end() || !input->is_object()) return std::nullopt;
        return json::dump(*input);
    }
    return std::nullopt;
}

// Success does not mean a whole answer: the reply's truncated flag has to be checked by the
// caller. With a tool the reply's text is the tool input as JSON, without one it is the first text
// block.
Task<AiResult<MessagesReply>> AnthropicProvider::messages(std::vector<TextBlock> system,
                                                          std::vector<AnthropicMessage> messages,
                                                          std::uint32_t max_tokens,
                                                          std::optional<ToolSpec> tool) const {
    const json::Value call = body(system, messages, max_tokens, tool);
    HttpRequest http = request(call);
    AiResult<json::Value> value = co_await send_for_json(*transport_, std::move(http));
    if (!value) co_return std::unexpected(std::move(value).error());
    MessagesReply reply;
    if (value->is_object()) {
        std::optional<std::string> stop;
        auto stop_reason = value->find("stop_reason");
        if (stop_reason != value->end() && stop_reason->is_string()) stop = stop_reason->get<std::string>();
        auto usage = value->find("usage");
        if (usage != value->end()) {
            log(env_, LogLevel::Info,
                fmt::format("Anthropic usage: in={} out={} cacheRead={} cacheWrite={} stop={}",
                            usage_count(*usage, "input_tokens"), usage_count(*usage, "output_tokens"),
                            usage_count(*usage, "cache_read_input_tokens"),
                            usage_count(*usage, "cache_creation_input_tokens"), stop.value_or("?")));
        }
        // An absent stop reason compares unequal here, so a reply that names none counts as not
        // truncated.
        if (stop == "max_tokens") {
            reply.truncated = true;
            log(env_, LogLevel::Error,
                fmt::format("Anthropic response truncated (stop_reason=max_tokens, maxTokens={})",
                            max_tokens));
        }
    }
    if (tool) {
        if (auto input = anthropic_tool_input(*value)) {
            reply.text = std::move(*input);
            co_return reply;
        }
        // A reply cut off before a usable tool input is still a success, with empty text and
        // truncated set, so the caller can tell it from a model that gave no input and ask again
        // with more tokens.
        if (reply.truncated) co_return reply;
        co_return std::unexpected(AiError::empty_response());
    }
    if (value->is_object()) {
        auto content = value->find("content");
        if (content != value->end() && content->is_array()) {
            for (const json::Value& block : *content) {
                if (!block.is_object()) continue;
                auto type = block.find("type");
                if (type == block.end() || !type->is_string() || *type != "text") continue;
                auto text = block.find("text");
                if (text != block.end() && text->is_string() &&
                    !text->get_ref<const std::string&>().empty()) {
                    reply.text = text->get<std::string>();
                    co_return reply;
                }
                break;  // only the first text block counts
            }
        }
    }
    // Reached when the reply has no text block, or when its first one is empty or lacks a string
    // text.
    co_return std::unexpected(AiError::empty_response());
}

Task<AiResult<std::string>> AnthropicProvider::complete(ChatRequest request) const {
    if (api_key_.empty()) co_return std::unexpected(AiError::missing_api_key());
    std::vector<TextBlock> system = system_blocks(request);
    std::vector<AnthropicMessage> turns = request_messages(request);
    std::optional<ToolSpec> no_tool;
    AiResult<MessagesReply> reply =
        co_await messages(std::move(system), std::move(turns), request.max_tokens, std::move(no_tool));
    if (!reply) co_return std::unexpected(std::move(reply).error());
    // A cut-off answer is not handed on as a whole one, as the stream and
    // the other providers do not either; messages() still reports it to
    // callers that can ask again with a larger limit.
    if (reply->truncated) co_return std::unexpected(AiError::truncated(request.max_tokens));
    co_return std::move(reply->text);
}

// Handles one line of the event stream. Event names, blank lines, "[DONE]" and data that is not a
// JSON object are passed over without an error. For example, data: {"delta":{"text":"Hi"}} appends
// "Hi" to the answer and hands "Hi" to the sink, while a delta with stop_reason "max_tokens" only
// sets the truncated flag, which complete_stream() checks after the last line.
AiResult<void> anthropic_stream_line(AnthropicStreamState& state, std::string_view line) {
    if (line.size() < 5 || !line.starts_with("data:")) return {};
    const std::string_view rest = trim_line(line.substr(5));
    if (rest == "[DONE]") return {};
    auto value = json::parse(rest);
    if (!value || !value->is_object()) return {};
    auto type = value->find("type");
    auto error = value->find("error");
    const bool error_type = type != value->end() && type->is_string() && *type == "error";
    // Either sign is enough: a type of "error", or an error member that is not null. The fallback
    // message stands when the error carries no string message.
    if (error_type || (error != value->end() && !error->is_null())) {
        std::string message = "unknown stream error";
        if (error != value->end() && error->is_object()) {
            auto text = error->find("message");
            if (text != error->end() && text->is_string()) message = text->get<std::string>();
        }
        return std::unexpected(AiError::stream_error(std::move(message)));
    }
    auto delta = value->find("delta");
    if (delta == value->end() || !delta->is_object()) return {};
    auto stop = delta->find("stop_reason");
    if (stop != delta->end() && stop->is_string() && *stop == "max_tokens") state.truncated = true;
    auto text = delta->find("text");
    if (text != delta->end() && text->is_string() && !text->get_ref<const std::string&>().empty()) {
        const std::string& piece = text->get_ref<const std::string&>();
        state.answer += piece;
        // The sink may be empty. It gets just the new piece, after the piece has joined the
        // answer.
        if (state.on_delta) state.on_delta(piece);
    }
    return {};
}

Task<AiResult<std::string>> AnthropicProvider::complete_stream(ChatRequest request,
                                                               DeltaSink on_delta) const {
    if (api_key_.empty()) co_return std::unexpected(AiError::missing_api_key());
    json::Value call =
        body(system_blocks(request), request_messages(request), request.max_tokens, std::nullopt);
    call["stream"] = true;
    // Serialised once before the loop, so each attempt sends the same bytes.
    const std::string text = json::dump(call);
    AnthropicStreamState state;
    state.on_delta = std::move(on_delta);
    // Attempts count from 1, so at most max_attempts requests go out. Only a retryable HTTP status
    // leads to another; a failure to open the stream ends the call at once.
    for (std::uint32_t attempt = 1;; ++attempt) {
        HttpRequest http{"POST",
                         endpoint_,
                         {{"x-api-key", api_key_},
                          {"anthropic-version", std::string(anthropic_version)},
                          {"content-type", "application/json"}},
                         text,
                         {}};
        AiResult<HttpStream> stream = co_await client_->open_stream(std::move(http));
        if (!stream) co_return std::unexpected(std::move(stream).error());
        if (!is_success(stream->status())) {
            const std::optional<double> retry_after = retry_after_seconds(stream->headers());
            std::string body_text = co_await stream->rest_as_text();
            if (attempt < max_attempts && is_retryable_status(stream->status())) {
                log(env_, LogLevel::Info,
                    fmt::format("Anthropic stream HTTP {} — retry {}/{}", stream->status(), attempt,
                                max_attempts));
                // The server's own waiting time wins over the computed backoff, which grows from
                // the attempt number.
                co_await sleeper_->sleep_seconds(
                    retry_after.value_or(backoff_seconds(base_delay_seconds, attempt)));
                continue;
            }
            co_return std::unexpected(AiError::http(stream->status(), std::move(body_text)));
        }
        StreamLines lines(*stream, AiError::invalid_json("a streamed line is longer than 1 MiB"));
        for (;;) {
            AiResult<std::optional<std::vector<std::string>>> complete = co_await lines.next();
            if (!complete) co_return std::unexpected(std::move(complete).error());
            // An empty value without an error marks the end of the stream.
            if (!*complete) break;
            for (const std::string& line : **complete) {
                AiResult<void> handled = anthropic_stream_line(state, line);
                // The text gathered so far is dropped with the error, though the sink has already
                // seen its pieces.
                if (!handled) co_return std::unexpected(std::move(handled).error());
            }
        }
        // Once a stream has opened successfully there is no further attempt, since a second one
        // would send the sink the answer's beginning again.
        break;
    }
    if (state.truncated) {
        log(env_, LogLevel::Error,
            fmt::format("Anthropic stream truncated (stop_reason=max_tokens, maxTokens={})",
                        request.max_tokens));
        co_return std::unexpected(AiError::truncated(request.max_tokens));
    }
    co_return std::move(state.answer);
}

}  // namespace brund::ai
