// The client of any server that speaks OpenAI's chat-completions interface:
// norv's backend for a server the user names by its base URL, and
// brund-ai-runtime's client of the engine it supervises (local_engine on,
// which adds the engine's own request members and checks answers strictly).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-ai/http.h"
#include "brund-ai/provider.h"
#include "brund-support/async_mutex.h"

namespace brund::ai {

// The longest answer a local engine may stream, in bytes.
inline constexpr std::size_t local_engine_answer_limit = 131072;

class OpenAiCompatProvider final : public ChatProvider {
public:
    // `model` is trimmed; empty means the first model the server lists,
    // asked once for the provider's life. Whole answers and the listing go
    // through `transport`, streams through `http_client`.
    OpenAiCompatProvider(std::string base_url, std::string api_key, std::string model,
                         std::shared_ptr<HttpTransport> transport, std::shared_ptr<AiHttpClient> http_client);

    // Set by the creator before the provider is shared.
    std::optional<float> temperature;
    std::optional<float> top_p;
    bool local_engine = false;

    std::string display_name() const override;
    std::size_t context_char_budget() const override { return 12000; }
    Task<AiResult<std::string>> complete(ChatRequest request) const override;
    Task<AiResult<std::string>> complete_stream(ChatRequest request, DeltaSink on_delta) const override;

    // One non-streamed completion; `response_format` is sent as it is.
    Task<AiResult<std::string>> complete_with_format(ChatRequest request,
                                                     std::optional<json::Value> response_format) const;
    // The model ids the server lists, in its order, asked within `limit`.
    Task<AiResult<std::vector<std::string>>> list_models(
        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The request body; asks the server for its model first when none is set.
    Task<json::Value> chat_body(ChatRequest request, std::optional<json::Value> response_format,
                                bool stream) const;
    // The configured model, else the one discovered (asking at most once).
    Task<std::string> resolved_model() const;

    const std::string& base_url() const { return base_url_; }
    const std::string& model() const { return model_; }

private:
    HttpRequest with_key(HttpRequest request) const;

    std::string base_url_;
    std::string api_key_;
    std::string model_;
    std::shared_ptr<HttpTransport> transport_;
    std::shared_ptr<AiHttpClient> http_client_;

    mutable AsyncMutex discovery_;  // held while the one listing runs
    mutable std::mutex discovered_mutex_;
    mutable std::optional<std::string> discovered_;  // guarded by discovered_mutex_
};

// "{base}/models" after the chat-completions rules; none for a base that is
// not http(s).
std::optional<std::string> models_url(std::string_view base);

// The text without its leading "<think>...</think>" blocks (and the white
// space around them); an unclosed block leaves nothing.
std::string think_strip(std::string_view text);

// What one line of a streamed completion asks for.
enum class StreamStep { Continue, Stop };

// The state of one streamed completion, fed line by line.
struct OpenAiStreamState {
    bool local_engine = false;
    std::uint32_t max_tokens = 0;
    DeltaSink on_delta;
    std::string answer;
    bool saw_stop = false;
};
AiResult<StreamStep> openai_stream_line(OpenAiStreamState& state, std::string_view line);

}  // namespace brund::ai
