// brund-ai-runtime's language-model engine: at most one brund-llama-server,
// for one model of the catalogue, started through an engine-owner copy of
// the runtime on a fresh loopback port with a fresh key, polled until it
// lists the model, then asked for chat completions and embeddings.
//
// An EngineState belongs to the runtime's single inference worker: one job
// or stop at a time, never from two tasks at once, no lock. Every operation
// here is a coroutine on the runtime's executor; dropping one leaves the
// state fit for engine_stop.
//
// BRUND_AI_DEBUG (in the runtime's environment): when it names an absolute
// file, why an engine failed to start (the owner's exit, the engine's exit
// status and the last lines of its standard error) is appended to it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brund-ai/http.h"
#include "brund-ai/local_catalog.h"
#include "brund-ai/local_runtime.h"
#include "brund-ai/openai_compat.h"
#include "brund-ai/protocol.h"
#include "brund-ai/provider.h"
#include "brund-support/env.h"
#include "brund-support/runtime.h"
#include "brund-support/spawn.h"

namespace brund::ai {

// Put between the system text and the compact schema of a job with a schema.
inline constexpr std::string_view schema_instruction =
    "\nReturn JSON matching this schema, including every required field. Use null for unknown values "
    "where allowed. Do not invent missing facts.\n";

// The message of an owner that exited before its engine listed the model.
inline constexpr std::string_view engine_stopped_while_loading =
    "The local inference engine stopped while loading the model.";

// The message of an engine program that is not there or cannot be run.
inline constexpr std::string_view engine_program_missing =
    "The local inference engine program is missing or cannot be run.";

// 64 lower-case hex digits: two random version 4 UUIDs without hyphens.
std::string new_access_token();

// The models an engine may be started for. The runtime uses the built-in
// catalogue; tests give one of their own (a tiny model, its digest, its
// vector width).
struct EngineCatalog {
    std::span<const LocalModel> models = local_model_catalog;
    std::string embedding_model_id = std::string(local_embedding_model_id);
    std::size_t embedding_dimensions = ai::embedding_dimensions;

    // The entry whose id is exactly `id`, else ModelUnavailable (80 characters).
    std::expected<const LocalModel*, AiError> find(std::string_view id) const;
    bool is_embedding(const LocalModel& model) const { return model.id == embedding_model_id; }
};

struct EngineTimings {
    std::chrono::milliseconds readiness_limit{180'000};
    std::chrono::milliseconds readiness_poll{100};
    std::chrono::milliseconds model_list_limit{10'000};
    std::chrono::milliseconds owner_exit_limit{10'000};
};

struct EngineOptions {
    // The runtime's environment (handed to the owner as it is), its spawner
    // and the BRUND_AI_DEBUG setting.
    Env env;
    // The program started with "--engine-owner"; empty: this executable.
    std::filesystem::path owner_program{};
    EngineCatalog catalog{};
    EngineTimings timings{};
    // Appended to the engine's options (a busy test machine passes
    // "--threads" "2"); empty for the runtime.
    std::vector<std::string> extra_engine_arguments{};
    // The client of the engine requests; none: one made on first use.
    std::shared_ptr<AiHttpClient> http_client{};
};

// Where embeddings of the ready embedding engine are asked for.
struct EmbeddingEndpoint {
    std::string url;  // "<engine base>/embeddings"
    std::string key;
};

// The running owner: the process and the write end of its standard input
// (the lifeline, never written to). Dropped while the owner runs, it kills
// the owner; the engine dies with its owner.
struct EngineOwner {
    Child process;
};

struct EngineState {
    EngineState(std::filesystem::path engine_path, std::filesystem::path root, EngineOptions options);
    EngineState(EngineState&&) noexcept;
    EngineState& operator=(EngineState&&) noexcept;
    ~EngineState();

    std::optional<EngineOwner> owner;
    std::filesystem::path engine_path;  // --engine
    std::filesystem::path root;         // --root
    std::string model;                  // the id of the ready engine, empty when none is ready
    std::shared_ptr<OpenAiCompatProvider> chat;
    std::optional<EmbeddingEndpoint> embeddings;
    bool start_failed = false;
    EngineOptions options;
    std::uint16_t port = 0;  // of the last start
};

// Makes the engine for `model_id` ready: reuses a ready engine of that model
// whose owner still runs, else stops the engine, checks the model file,
// starts an owner and waits (readiness_limit) until the engine, checked to
// hold the port itself, lists the model.
Task<AiResult<void>> engine_start(EngineState& state, std::string model_id);

// Closes the lifeline, waits owner_exit_limit for the owner, then kills it.
// Never fails.
Task<void> engine_stop(EngineState& state);

// A job of the inference worker: the protocol's generate or embed action.
using EngineJob = std::variant<GenerateAction, EmbedAction>;

// Runs one job on the engine for its model: CompleteReply or EmbeddedReply.
// on_delta gets each streamed piece at once, in order.
Task<AiResult<Reply>> engine_execute(EngineState& state, EngineJob job, DeltaSink on_delta);

// The embeddings of `inputs` from the ready embedding engine, unit length,
// in input order.
Task<AiResult<std::vector<std::vector<float>>>> engine_embed(const EngineState& state, std::string model,
                                                             std::vector<std::string> inputs);

// The language-model server's own options for one model on a loopback port
// (the engine owner passes them on): `alias` names the model in its answers.
std::vector<std::string> engine_server_arguments(const std::filesystem::path& model_file, std::uint16_t port,
                                                 std::string_view alias, bool embedding);

// {"json_schema":{"name":"result","schema":S,"strict":true},"type":"json_schema"}.
json::Value schema_response_format(const json::Value& schema);

// n vectors of `dimensions` from an embeddings answer, placed by their
// index, checked (finite, not all zero) and scaled to unit length; Parse at
// the first irregularity.
AiResult<std::vector<std::vector<float>>> embedding_vectors_from_response(std::string_view body,
                                                                          std::size_t n,
                                                                          std::size_t dimensions);

// Appends one line to the BRUND_AI_DEBUG file of `env`, if it names an
// absolute path; errors are ignored.
void engine_debug_log(const Env& env, std::string_view line);

}  // namespace brund::ai
