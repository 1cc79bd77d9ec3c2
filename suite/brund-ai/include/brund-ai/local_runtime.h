// Chat answers and embeddings from brund-ai-runtime: each call connects (or
// starts the runtime) through connect_or_start, writes one request, reads
// its replies within the request limit and closes the connection. No state
// survives a call and nothing is retried.
#pragma once

#include <asio/ip/tcp.hpp>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "brund-ai/local_catalog.h"
#include "brund-ai/local_connection.h"
#include "brund-ai/provider.h"

namespace brund::ai {

inline constexpr std::size_t embedding_dimensions = 1024;
inline constexpr std::size_t max_embed_inputs = 16;
inline constexpr std::size_t max_embed_input_bytes = 2000;

struct GenerateCall {
    ChatRequest request;
    std::optional<json::Value> schema;
    bool stream = false;
    DeltaSink on_delta;  // may be empty
    LocalRuntimeConfig config;
};

// The replies of a generate request up to the final one: deltas go to
// `on_delta`; the answer is the text of "complete", a "failed" reply gives
// its error, "ready" and "embedded" give Parse.
Task<std::expected<std::string, AiError>> read_generation_replies(asio::ip::tcp::socket& stream,
                                                                  DeltaSink on_delta);

Task<std::expected<std::string, AiError>> runtime_generate(Env env, GenerateCall call,
                                                           LocalRuntimeTimings timings = {});

// 1 to 16 inputs, each of at most 2000 bytes with a character that is not
// white space.
bool embed_inputs_valid(const std::vector<std::string>& inputs);

// One vector of 1024 finite components, not all zero, per input, in the
// runtime's order. Only the embedding model; no inputs give no vectors at
// once, without a runtime.
Task<std::expected<std::vector<std::vector<float>>, AiError>> runtime_embed(Env env,
                                                                            LocalRuntimeLocation location,
                                                                            std::string model_id,
                                                                            std::vector<std::string> inputs,
                                                                            LocalRuntimeTimings timings = {});

class LocalRuntimeProvider : public ChatProvider {
public:
    LocalRuntimeProvider(Env env, LocalRuntimeConfig config, LocalRuntimeTimings timings = {})
        : env_(std::move(env)), config_(std::move(config)), timings_(timings) {}

    // "<model id> (Brund local)".
    std::string display_name() const override;
    std::size_t context_char_budget() const override { return 12000; }
    Task<std::expected<std::string, AiError>> complete(ChatRequest request) const override;
    Task<std::expected<std::string, AiError>> complete_json(ChatRequest request,
                                                            json::Value schema) const override;
    Task<std::expected<std::string, AiError>> complete_stream(ChatRequest request,
                                                              DeltaSink on_delta) const override;

private:
    Env env_;
    LocalRuntimeConfig config_;
    LocalRuntimeTimings timings_;
};

}  // namespace brund::ai
