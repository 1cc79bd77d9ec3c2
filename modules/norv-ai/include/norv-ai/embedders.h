// The two embedding models passage retrieval ranks by: the local runtime's
// embedding model and one served by Ollama. Neither holds mutable state;
// the batches of one call go one after the other.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brund-ai/http.h"
#include "brund-ai/local_catalog.h"
#include "brund-ai/local_connection.h"
#include "brund-ai/ollama.h"
#include "brund-support/env.h"
#include "norv-ai/retrieval.h"
#include "norv-ai/summary_backend.h"
#include "norv-core/settings.h"

namespace norv::ai {

// The catalogue's embedding model through brund-ai-runtime. Questions go
// behind the retrieval instruction and passages bare, each cut to its first
// 384 characters; passages in batches of at most 16.
class LocalRuntimeEmbedder final : public Embedder {
public:
    LocalRuntimeEmbedder(brund::Env env, brund::ai::LocalRuntimeLocation location,
                         brund::ai::LocalRuntimeTimings timings = {})
        : env_(std::move(env)), location_(std::move(location)), timings_(timings) {}

    // "brund:<model file digest>:last:1024:meeting-v1:chars384"
    std::string index_key() const override;
    brund::Task<AiResult<Vector>> embed_query(std::string question) const override;
    brund::Task<AiResult<std::vector<Vector>>> embed_passages(std::vector<std::string> texts) const override;

private:
    brund::Env env_;
    brund::ai::LocalRuntimeLocation location_;
    brund::ai::LocalRuntimeTimings timings_;
};

// One api/embed call per operation, every text whole behind the model
// family's prefix.
class OllamaEmbedder final : public Embedder {
public:
    OllamaEmbedder(std::shared_ptr<const brund::ai::OllamaProvider> provider, std::string_view query_prefix,
                   std::string_view passage_prefix)
        : provider_(std::move(provider)), query_prefix_(query_prefix), passage_prefix_(passage_prefix) {}

    // "ollama:<model>"
    std::string index_key() const override;
    brund::Task<AiResult<Vector>> embed_query(std::string question) const override;
    brund::Task<AiResult<std::vector<Vector>>> embed_passages(std::vector<std::string> texts) const override;

private:
    std::shared_ptr<const brund::ai::OllamaProvider> provider_;
    std::string_view query_prefix_;
    std::string_view passage_prefix_;
};

// A LocalRuntimeEmbedder when the embedding model's file is in the store at
// its catalogue size; nothing otherwise.
std::optional<std::shared_ptr<const Embedder>> local_runtime_embedder(
    brund::Env env, brund::ai::LocalRuntimeLocation location);

// An OllamaEmbedder for `model` on `base_url`, with the prefixes of its
// model family.
std::shared_ptr<const Embedder> ollama_embedder(std::string model, std::string base_url,
                                                std::shared_ptr<brund::ai::HttpTransport> transport);

// The embedding model of an Ollama server's list: the first of the
// preferred families (bge-m3, multilingual-e5, snowflake-arctic-embed2,
// nomic-embed-text, mxbai-embed-large, granite-embedding,
// snowflake-arctic-embed, all-minilm), matched on the name before its tag,
// else the first whose name holds "embed"; none without one.
std::optional<std::string> pick_ollama_embedding_model(const std::vector<std::string>& installed);

// The embedder questions across meetings rank by: with the Ollama backend
// the server's embedding model, else (and when the server has none or
// cannot list) the local runtime's when its program and model file are in
// place; none otherwise.
brund::Task<std::optional<std::shared_ptr<const Embedder>>> choose_embedder(
    brund::Env env, AiBackendKind backend, std::string ollama_base_url,
    std::shared_ptr<brund::ai::HttpTransport> transport);

}  // namespace norv::ai
