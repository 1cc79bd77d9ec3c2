#include "norv-ai/embedders.h"

#include <fmt/format.h>

#include "brund-ai/local_model_store.h"
#include "brund-ai/local_runtime.h"
#include "brund-support/text.h"

namespace norv::ai {

namespace ai = brund::ai;
using ai::AiError;

namespace {

constexpr std::size_t embed_cut_chars = 384;

const ai::LocalModel& embedding_entry() {
    // The catalogue always holds its embedding model.
    return **ai::local_model_by_id(ai::local_embedding_model_id);
}

}  // namespace

std::string LocalRuntimeEmbedder::index_key() const {
    return fmt::format("brund:{}:last:1024:meeting-v1:chars384", embedding_entry().sha256);
}

brund::Task<AiResult<Vector>> LocalRuntimeEmbedder::embed_query(std::string question) const {
    std::vector<std::string> inputs{fmt::format(
        "Instruct: Given a question about meetings, retrieve relevant transcript passages that answer the "
        "question\nQuery: {}",
        brund::truncate_chars(question, embed_cut_chars))};
    auto vectors = co_await ai::runtime_embed(env_, location_, std::string(ai::local_embedding_model_id),
                                              std::move(inputs), timings_);
    if (!vectors) co_return std::unexpected(std::move(vectors).error());
    if (vectors->empty()) co_return std::unexpected(AiError::empty_response());
    co_return std::move(vectors->front());
}

brund::Task<AiResult<std::vector<Vector>>> LocalRuntimeEmbedder::embed_passages(
    std::vector<std::string> texts) const {
    std::vector<Vector> all;
    all.reserve(texts.size());
    for (std::size_t start = 0; start < texts.size(); start += ai::max_embed_inputs) {
        const std::size_t end = std::min(texts.size(), start + ai::max_embed_inputs);
        std::vector<std::string> batch;
        batch.reserve(end - start);
        for (std::size_t i = start; i < end; ++i)
            batch.emplace_back(brund::truncate_chars(texts[i], embed_cut_chars));
        auto vectors = co_await ai::runtime_embed(env_, location_, std::string(ai::local_embedding_model_id),
                                                  std::move(batch), timings_);
        if (!vectors) co_return std::unexpected(std::move(vectors).error());
        for (Vector& vector : *vectors) all.push_back(std::move(vector));
    }
    co_return all;
}

std::string OllamaEmbedder::index_key() const {
    return fmt::format("ollama:{}", provider_->model());
}

brund::Task<AiResult<Vector>> OllamaEmbedder::embed_query(std::string question) const {
    std::vector<std::string> inputs{std::string(query_prefix_) + question};
    auto vectors = co_await provider_->embed(std::move(inputs));
    if (!vectors) co_return std::unexpected(std::move(vectors).error());
    if (vectors->empty()) co_return std::unexpected(AiError::empty_response());
    co_return std::move(vectors->front());
}

brund::Task<AiResult<std::vector<Vector>>> OllamaEmbedder::embed_passages(
    std::vector<std::string> texts) const {
    for (std::string& text : texts) text.insert(0, passage_prefix_);
    co_return co_await provider_->embed(std::move(texts));
}

std::optional<std::shared_ptr<const Embedder>> local_runtime_embedder(brund::Env env,
                                                                      ai::LocalRuntimeLocation location) {
    if (!ai::local_model_file_ok(location.root, embedding_entry())) return std::nullopt;
    return std::make_shared<LocalRuntimeEmbedder>(std::move(env), std::move(location));
}

std::shared_ptr<const Embedder> ollama_embedder(std::string model, std::string base_url,
                                                std::shared_ptr<ai::HttpTransport> transport) {
    const auto [query, passage] = embedding_prefixes(model);
    auto provider =
        std::make_shared<ai::OllamaProvider>(std::move(model), std::move(base_url), std::move(transport));
    return std::make_shared<OllamaEmbedder>(std::move(provider), query, passage);
}

}  // namespace norv::ai
