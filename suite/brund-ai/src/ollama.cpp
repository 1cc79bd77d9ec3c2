/*
 * Talks to an Ollama server over HTTP to list its models, run chats and fetch embeddings. Both
 * chat paths first ask require_model whether the configured model is installed and then build
 * their request in chat_body; embed sends its request without that step. A whole answer is read
 * from one JSON value through transport_. A streamed one comes through client_ and is handled line
 * by line in ollama_stream_line, which adds each piece to the answer and passes it to the sink.
 */
#include "brund-ai/ollama.h"

#include <fmt/format.h>

#include <algorithm>

#include "brund-json/json.h"
#include "http_status.h"

namespace brund::ai {

namespace {

json::Value ollama_messages(const ChatRequest& request) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(request.turns.size());
    // Roles other than Assistant go out as "user"; the system text is handed over separately.
    for (const ChatTurn& turn : request.turns)
        pairs.emplace_back(turn.role == ChatRole::Assistant ? "assistant" : "user", turn.content);
    return chat_messages_json(request.system, pairs);
}

}  // namespace

// A null client is replaced by a new one, but the transport is kept as given and later
// dereferenced, so it must not be null.
OllamaProvider::OllamaProvider(std::string model, std::string base_url,
                               std::shared_ptr<HttpTransport> transport, std::shared_ptr<AiHttpClient> client)
    : model_(std::move(model)),
      base_url_(std::move(base_url)),
      transport_(std::move(transport)),
      client_(client ? std::move(client) : AiHttpClient::create()) {}

std::string OllamaProvider::display_name() const {
    return fmt::format("{} (Ollama)", model_);
}

// An untagged name also stands for its ":latest" form, which is Ollama's default tag. So "m" is
// found as "m" or "m:latest" but not as "m:8b".
bool ollama_model_installed(const std::vector<std::string>& names, std::string_view model) {
    if (std::find(names.begin(), names.end(), model) != names.end()) return true;
    // A name with a tag must match exactly; going on would look for "m:8b:latest".
    if (model.find(':') != std::string_view::npos) return false;
    const std::string latest = fmt::format("{}:latest", model);
    return std::find(names.begin(), names.end(), latest) != names.end();
}

std::optional<std::string> ollama_model_name(const json::Value& element) {
    if (!element.is_object()) return std::nullopt;
    auto name = element.find("name");
    if (name == element.end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

// Entries without a string name are left out, and a reply without a "models" array gives an empty
// list rather than an error.
Task<AiResult<std::vector<std::string>>> OllamaProvider::list_models() const {
    HttpRequest request{"GET", join_base_url(base_url_, "api/tags"), {}, {}, std::chrono::seconds(10)};
    AiResult<json::Value> value = co_await send_for_json(*transport_, std::move(request));
    if (!value) co_return std::unexpected(std::move(value).error());
    std::vector<std::string> names;
    if (value->is_object()) {
        auto models = value->find("models");
        if (models != value->end() && models->is_array()) {
            for (const json::Value& entry : *models) {
                if (auto name = ollama_model_name(entry)) names.push_back(std::move(*name));
            }
        }
    }
    // unique drops only equal neighbours, so the names have to be sorted first: b, a, b becomes a,
    // b.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    co_return names;
}

// The list is fetched again on each call and not kept, so a model installed or removed in between
// is noticed at the price of one more request. A failed listing returns its own error;
// model_unavailable means the list came but lacks the model.
Task<AiResult<void>> OllamaProvider::require_model() const {
    AiResult<std::vector<std::string>> names = co_await list_models();
    if (!names) co_return std::unexpected(std::move(names).error());
    if (!ollama_model_installed(*names, model_))
        co_return std::unexpected(AiError::model_unavailable(model_));
    co_return AiResult<void>();
}

// Optional members that are not set are left out of the body, so that the server's own defaults
// apply to them.
json::Value OllamaProvider::chat_body(json::Value messages, bool stream, std::optional<json::Value> format,
                                      std::optional<std::uint32_t> num_predict) const {
    json::Value body = json::Value::object();
    if (format) body["format"] = std::move(*format);
    body["messages"] = std::move(messages);
    body["model"] = model_;
    body["options"] = json::Value::object();
    body["options"]["num_ctx"] = num_ctx;
    // Limits the number of generated tokens; both chat paths pass the request's max_tokens.
    if (num_predict) body["options"]["num_predict"] = *num_predict;
    body["stream"] = stream;
    // Asks models that can think to answer directly.
    body["think"] = false;
    return body;
}

Task<AiResult<std::string>> OllamaProvider::complete(ChatRequest request) const {
    co_return co_await chat(std::move(request), std::nullopt);
}

// The format is sent as given, and the answer is returned as text without being checked against
// it.
Task<AiResult<std::string>> OllamaProvider::complete_with_format(ChatRequest request,
                                                                 json::Value format) const {
    co_return co_await chat(std::move(request), std::move(format));
}

Task<AiResult<std::string>> OllamaProvider::chat(ChatRequest request,
                                                 std::optional<json::Value> format) const {
    AiResult<void> installed = co_await require_model();
    if (!installed) co_return std::unexpected(std::move(installed).error());
    const json::Value body =
        chat_body(ollama_messages(request), false, std::move(format), request.max_tokens);
    HttpRequest http = post_json(join_base_url(base_url_, "api/chat"), body);
    http.timeout = default_request_timeout;
    AiResult<json::Value> value = co_await send_for_json(*transport_, std::move(http));
    if (!value) co_return std::unexpected(std::move(value).error());
    // Stays null for every malformed shape, so they all end in the same error below. It points
    // into value, which has to outlive it.
    const json::Value* content = nullptr;
    if (value->is_object()) {
        auto message = value->find("message");
        if (message != value->end() && message->is_object()) {
            auto found = message->find("content");
            if (found != message->end() && found->is_string()) content = &*found;
        }
    }
    if (!content) co_return std::unexpected(AiError::invalid_json("missing message.content"));
    // An empty string is well formed but holds no answer, so it gets an error of its own.
    if (content->get_ref<const std::string&>().empty()) co_return std::unexpected(AiError::empty_response());
    co_return content->get<std::string>();
}

Task<AiResult<std::vector<std::vector<float>>>> OllamaProvider::embed(std::vector<std::string> inputs) const {
    std::vector<std::vector<float>> vectors;
    if (inputs.empty()) co_return vectors;
    // Kept for the check of the reply; the loop below moves the texts out but leaves the list's
    // length alone.
    const std::size_t expected = inputs.size();
    json::Value body = json::Value::object();
    body["input"] = json::Value::array();
    for (std::string& input : inputs) body["input"].push_back(std::move(input));
    body["model"] = model_;
    HttpRequest http = post_json(join_base_url(base_url_, "api/embed"), body);
    http.timeout = std::chrono::seconds(120);
    AiResult<json::Value> value = co_await send_for_json(*transport_, std::move(http));
    if (!value) co_return std::unexpected(std::move(value).error());
    const json::Value* embeddings = nullptr;
    if (value->is_object()) {
        auto found = value->find("embeddings");
        if (found != value->end() && found->is_array()) embeddings = &*found;
    }
    if (!embeddings) co_return std::unexpected(AiError::invalid_json("missing embeddings"));
    vectors.reserve(embeddings->size());
    // An entry that is not an array still adds an empty vector, so later vectors keep the position
    // of their input.
    for (const json::Value& entry : *embeddings) {
        std::vector<float> vector;
        if (entry.is_array()) {
            vector.reserve(entry.size());
            for (const json::Value& number : entry)
                if (number.is_number()) vector.push_back(number.get<float>());
        }
        vectors.push_back(std::move(vector));
    }
    // Vectors belong to inputs by position, so a different count cannot be matched up. Three
    // inputs and two vectors give "expected 3 embeddings, got 2".
    if (vectors.size() != expected)
        co_return std::unexpected(
            AiError::invalid_json(fmt::format("expected {} embeddings, got {}", expected, vectors.size())));
    co_return vectors;
}

// Handles one line of the stream, which holds one JSON object. A line that is not an object or has
// no text counts as handled and changes nothing; only an "error" string ends the answer.
// {"message":{"content":"Hi"}} appends "Hi" and hands it to the sink.
AiResult<void> ollama_stream_line(std::string_view line, std::string& answer, const DeltaSink& on_delta) {
    auto value = json::parse(line);
    if (!value || !value->is_object()) return {};
    // Looked at before the content, because a failure after the success status was sent can only
    // arrive as a line of the stream.
    auto error = value->find("error");
    if (error != value->end() && error->is_string())
        return std::unexpected(AiError::stream_error(error->get<std::string>()));
    auto message = value->find("message");
    if (message == value->end() || !message->is_object()) return {};
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return {};
    const std::string& piece = content->get_ref<const std::string&>();
    // Empty pieces are dropped so that the sink is called only with text.
    if (piece.empty()) return {};
    answer += piece;
    if (on_delta) on_delta(piece);
    return {};
}

Task<AiResult<std::string>> OllamaProvider::complete_stream(ChatRequest request, DeltaSink on_delta) const {
    AiResult<void> installed = co_await require_model();
    if (!installed) co_return std::unexpected(std::move(installed).error());
    std::string url = join_base_url(base_url_, "api/chat");
    // Decided before the request with its messages is built, so a refused address ends the call
    // here.
    if (!is_allowed_ai_url(url))
        co_return std::unexpected(AiError::backend_unavailable(std::string(remote_http_refused)));
    const json::Value body = chat_body(ollama_messages(request), true, std::nullopt, request.max_tokens);
    HttpRequest http = post_json(std::move(url), body);
    AiResult<HttpStream> stream = co_await client_->open_stream(std::move(http));
    if (!stream) co_return std::unexpected(std::move(stream).error());
    if (!is_success(stream->status())) {
        // The server's explanation is in the body, which still has to be read from the stream.
        std::string text = co_await stream->rest_as_text();
        if (text.empty()) text = "streaming request failed";
        co_return std::unexpected(AiError::http(stream->status(), std::move(text)));
    }
    StreamLines lines(*stream, AiError::invalid_json("a streamed line is longer than 1 MiB"));
    std::string answer;
    for (;;) {
        // There are three outcomes: an error, no value at the end of the stream, or a batch of
        // complete lines.
        AiResult<std::optional<std::vector<std::string>>> complete = co_await lines.next();
        if (!complete) co_return std::unexpected(std::move(complete).error());
        if (!*complete) break;
        for (const std::string& line : **complete) {
            AiResult<void> handled = ollama_stream_line(line, answer, on_delta);
            // The text gathered so far is dropped, though the sink has already received its
            // pieces.
            if (!handled) co_return std::unexpected(std::move(handled).error());
        }
    }
    co_return answer;
}

}  // namespace brund::ai
