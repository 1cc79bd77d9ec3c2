// The client of Anthropic's Messages API: whole answers through the
// retrying transport, streamed answers (server-sent events) through the
// provider's own client with a retry loop of their own, and the forced-tool
// form that makes the model answer with JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-ai/http.h"
#include "brund-ai/provider.h"
#include "brund-support/env.h"

namespace brund::ai {

inline constexpr std::string_view anthropic_messages_endpoint = "https://api.anthropic.com/v1/messages";
inline constexpr std::string_view anthropic_version = "2023-06-01";

struct TextBlock {
    std::string text;
    bool cached = false;  // sent as a prompt-cache breakpoint
};

struct AnthropicMessage {
    ChatRole role = ChatRole::User;
    std::vector<TextBlock> content;
};

struct ToolSpec {
    std::string name;
    std::string description;
    json::Value input_schema;
};

struct MessagesReply {
    std::string text;
    bool truncated = false;  // the answer stopped at the token limit
};

class AnthropicProvider final : public ChatProvider {
public:
    struct Options {
        // Tests point this at a server of their own.
        std::string endpoint = std::string(anthropic_messages_endpoint);
        // The waits between streamed attempts; the runtime's timer when none.
        std::shared_ptr<Sleeper> sleeper;
        // The client of streamed calls; a new client of the preset when none.
        std::shared_ptr<AiHttpClient> client;
    };

    // `api_key` travels only in the x-api-key header. Whole answers go
    // through `transport`; `env` takes the usage and truncation log lines.
    AnthropicProvider(std::string api_key, std::string model, std::shared_ptr<HttpTransport> transport,
                      Env env, Options options);
    AnthropicProvider(std::string api_key, std::string model, std::shared_ptr<HttpTransport> transport,
                      Env env);

    std::string display_name() const override;
    std::size_t context_char_budget() const override { return 360000; }
    // Truncated when the answer stopped at the request's limit.
    Task<AiResult<std::string>> complete(ChatRequest request) const override;
    Task<AiResult<std::string>> complete_stream(ChatRequest request, DeltaSink on_delta) const override;

    // One Messages call; with a tool the model must answer through it and
    // the reply is the tool's input as compact JSON.
    Task<AiResult<MessagesReply>> messages(std::vector<TextBlock> system,
                                           std::vector<AnthropicMessage> messages, std::uint32_t max_tokens,
                                           std::optional<ToolSpec> tool) const;
    // The body of a call (without "stream").
    json::Value body(const std::vector<TextBlock>& system, const std::vector<AnthropicMessage>& messages,
                     std::uint32_t max_tokens, const std::optional<ToolSpec>& tool) const;
    HttpRequest request(const json::Value& body) const;
    // Adds thinking disabled for the claude-haiku- models other than claude-haiku-4-5.
    void apply_thinking(json::Value& body) const;

    bool has_api_key() const { return !api_key_.empty(); }
    const std::string& model() const { return model_; }

    static constexpr double base_delay_seconds = 1.0;
    static constexpr std::uint32_t max_attempts = 3;

private:
    std::string api_key_;
    std::string model_;
    std::shared_ptr<HttpTransport> transport_;
    Env env_;
    std::string endpoint_;
    std::shared_ptr<Sleeper> sleeper_;
    std::shared_ptr<AiHttpClient> client_;
};

// The input of the first tool_use block as compact JSON; none without one.
std::optional<std::string> anthropic_tool_input(const json::Value& response);

struct AnthropicStreamState {
    std::string answer;
    bool truncated = false;
    DeltaSink on_delta;
};
// One line of the event stream: text deltas are added and passed on, a
// "max_tokens" stop marks the answer truncated, an error event ends it.
AiResult<void> anthropic_stream_line(AnthropicStreamState& state, std::string_view line);

}  // namespace brund::ai
