// The client of an Ollama server: chat answers over api/chat, whole or
// streamed as one JSON object per line, the installed models from
// api/tags, and the check that the configured model is installed (made
// before every chat, never cached).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-ai/http.h"
#include "brund-ai/provider.h"

namespace brund::ai {

// Where Ollama listens when the setting is empty.
inline constexpr std::string_view default_ollama_base_url = "http://localhost:11434";

// The name of one element of api/tags' model list: its member "name" when
// that is a string; none for anything else, which the list skips.
std::optional<std::string> ollama_model_name(const json::Value& element);

class OllamaProvider final : public ChatProvider {
public:
    static constexpr std::uint32_t num_ctx = 8192;

    // api/tags and the whole api/chat go through `transport`; streams
    // through `client` (by default a new client of the preset).
    OllamaProvider(std::string model, std::string base_url, std::shared_ptr<HttpTransport> transport,
                   std::shared_ptr<AiHttpClient> client = nullptr);

    std::string display_name() const override;
    std::size_t context_char_budget() const override { return 12000; }
    Task<AiResult<std::string>> complete(ChatRequest request) const override;
    Task<AiResult<std::string>> complete_stream(ChatRequest request, DeltaSink on_delta) const override;

    // complete() with `format` (a JSON schema) sent as the answer's form.
    Task<AiResult<std::string>> complete_with_format(ChatRequest request, json::Value format) const;
    // One vector per input, in order, from api/embed (120 s); the model must
    // be an embedding model. No inputs send nothing.
    Task<AiResult<std::vector<std::vector<float>>>> embed(std::vector<std::string> inputs) const;

    // Sorted byte-wise, without repeats.
    Task<AiResult<std::vector<std::string>>> list_models() const;
    // ModelUnavailable when the server does not hold `model`.
    Task<AiResult<void>> require_model() const;
    // Keys sorted; `format` only when given, `num_predict` only when given.
    json::Value chat_body(json::Value messages, bool stream, std::optional<json::Value> format,
                          std::optional<std::uint32_t> num_predict) const;

    const std::string& model() const { return model_; }
    const std::string& base_url() const { return base_url_; }

private:
    Task<AiResult<std::string>> chat(ChatRequest request, std::optional<json::Value> format) const;

    std::string model_;
    std::string base_url_;
    std::shared_ptr<HttpTransport> transport_;
    std::shared_ptr<AiHttpClient> client_;
};

// An untagged model also matches its ":latest" form; a tagged one only itself.
bool ollama_model_installed(const std::vector<std::string>& names, std::string_view model);

// One line of a streamed answer: its piece is appended to `answer` and
// handed to `on_delta`; a string `error` ends the stream.
AiResult<void> ollama_stream_line(std::string_view line, std::string& answer, const DeltaSink& on_delta);

}  // namespace brund::ai
