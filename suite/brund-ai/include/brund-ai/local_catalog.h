// The local models the runtime may run, where the delivered runtime programs
// are, and the local AI folder. The one catalogue is shared with
// brund-ai-runtime, which resolves every request's model id against it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "brund-ai/protocol.h"
#include "brund-support/env.h"

namespace brund::ai {

struct LocalModel {
    std::string_view id;
    std::string_view label;
    std::string_view repository;  // on the Hugging Face model hub
    std::string_view revision;    // the pinned commit
    std::string_view file_name;
    std::string_view sha256;  // of the model file, lower-case hexadecimal
    std::string_view licence;
    std::uint64_t size_bytes = 0;
};

inline constexpr std::string_view local_embedding_model_id = "qwen3-embedding-0.6b-q8";

// One embedding model (local_embedding_model_id), then three chat models.
inline constexpr std::array<LocalModel, 4> local_model_catalog = {{
    {"qwen3-embedding-0.6b-q8", "Qwen3 Embedding 0.6B (639 MB)", "Qwen/Qwen3-Embedding-0.6B-GGUF",
     "370f27d7550e0def9b39c1f16d3fbaa13aa67728", "Qwen3-Embedding-0.6B-Q8_0.gguf",
     "06507c7b42688469c4e7298b0a1e16deff06caf291cf0a5b278c308249c3e439", "Apache-2.0", 639150592},
    {"qwen3.5-2b-q4", "Qwen3.5 2B (1,28 GB \u00b7 schnell)", "unsloth/Qwen3.5-2B-GGUF",
     "f6d5376be1edb4d416d56da11e5397a961aca8ae", "Qwen3.5-2B-Q4_K_M.gguf",
     "aaf42c8b7c3cab2bf3d69c355048d4a0ee9973d48f16c731c0520ee914699223", "Apache-2.0", 1280835840},
    {"qwen3.5-4b-q4", "Qwen3.5 4B (2,71 GB \u00b7 ausgewogen)", "lmstudio-community/Qwen3.5-4B-GGUF",
     "f9f88ac3e234be915e23811a6d28ea287bdb927e", "Qwen3.5-4B-Q4_K_M.gguf",
     "25082a7dd3776cc3c741c6347d3bd04523f05796607b3fbc32fa3a25dfa1418c", "Apache-2.0", 2707513696},
    {"qwen3.5-9b-q4", "Qwen3.5 9B (5,68 GB \u00b7 ab 16 GB Arbeitsspeicher)", "unsloth/Qwen3.5-9B-GGUF",
     "3885219b6810b007914f3a7950a8d1b469d598a5", "Qwen3.5-9B-Q4_K_M.gguf",
     "03b74727a860a56338e042c4420bb3f04b2fec5734175f4cb9fa853daf52b7e8", "Apache-2.0", 5680522464},
}};

// The engine build that this client and brund-ai-runtime agree on: the
// llama.cpp commit brund-llama-server is built from (fixed by the build, from
// the commit of the engine it ships), the processor and "cpu".
std::string_view engine_build_id();

struct LocalRuntimeLocation {
    std::filesystem::path root;  // the local AI folder
    std::filesystem::path runtime_program;
    std::filesystem::path engine_program;
    std::string client_name;  // the calling program, told to the runtime
};

struct LocalRuntimeConfig : LocalRuntimeLocation {
    std::string model_id;  // a chat model of the catalogue
};

// The entry whose id is exactly `id` (no trimming, no case folding), else
// ModelUnavailable with the id cut to 80 characters.
std::expected<const LocalModel*, AiError> local_model_by_id(std::string_view id);

// The location with a chat model; the embedding model is ModelUnavailable
// with the whole id.
std::expected<LocalRuntimeConfig, AiError> local_chat_model_select(const LocalRuntimeLocation& location,
                                                                   std::string_view model_id);

// BRUND_AI_DIR when set (it must be absolute), else <cache>/brund/ai with the
// cache folder from XDG_CACHE_HOME or HOME. Creates nothing.
std::expected<std::filesystem::path, AiError> local_ai_root(const Env& env);

// The delivered programs beside the running executable (/proc/self/exe).
std::expected<LocalRuntimeLocation, AiError> locate_runtime_program(const Env& env,
                                                                    std::string_view client_name);
// The same for an executable at `executable`. The paths are not checked:
// connect_or_start reports missing programs itself.
std::expected<LocalRuntimeLocation, AiError> locate_runtime_program_at(
    const std::filesystem::path& executable, const Env& env, std::string_view client_name);

}  // namespace brund::ai
