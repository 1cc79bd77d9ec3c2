/*
 * Turns questions and transcript passages into embedding vectors through one of two backends, a
 * local runtime program or an Ollama server, and decides which backend to use. choose_embedder
 * makes that decision and hands back a shared, read-only embedder, or nothing when neither backend
 * can serve. Both embedders treat queries and passages differently, so a text must go through the
 * method that fits its role. The index key names the setup that made a vector.
 */
#include "norv-ai/embedders.h"

#include <fmt/format.h>

#include "brund-ai/local_model_store.h"
#include "brund-ai/local_runtime.h"
#include "brund-support/text.h"

namespace norv::ai {

namespace ai = brund::ai;
using ai::AiError;

namespace {

// The same number is written out as "chars384" in index_key, so the two must change together.
// Otherwise vectors made from differently cut texts would share one key.
constexpr std::size_t embed_cut_chars = 384;

const ai::LocalModel& embedding_entry() {
    // The catalogue always holds its embedding model.
    return **ai::local_model_by_id(ai::local_embedding_model_id);
}

}  // namespace

// Only the hash follows the catalogue by itself. The other parts are fixed text and need a manual
// edit when the way vectors are made changes.
std::string LocalRuntimeEmbedder::index_key() const {
    return fmt::format("brund:{}:last:1024:meeting-v1:chars384", embedding_entry().sha256);
}

// Only the question carries the instruction; embed_passages sends its texts bare. The cut applies
// to the question before it is wrapped, so the instruction does not use up any of the 384
// characters.
brund::Task<AiResult<Vector>> LocalRuntimeEmbedder::embed_query(std::string question) const {
    std::vector<std::string> inputs{fmt::format(
        "Instruct: Given a question about meetings, retrieve relevant transcript passages that answer the "
        "question\nQuery: {}",
        brund::truncate_chars(question, embed_cut_chars))};
    auto vectors = co_await ai::runtime_embed(env_, location_, std::string(ai::local_embedding_model_id),
                                              std::move(inputs), timings_);
    if (!vectors) co_return std::unexpected(std::move(vectors).error());
    // A successful reply may still hold no vector, and front() on an empty list is undefined, so
    // this case becomes an error.
    if (vectors->empty()) co_return std::unexpected(AiError::empty_response());
    co_return std::move(vectors->front());
}

// Sends the texts in batches of at most max_embed_inputs and joins the results in batch order. Two
// full batches plus one text make three calls, the last with a single input. An empty list returns
// an empty result without any call, and one failed batch discards the vectors gathered so far.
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

// The prefixes need no place in this key, because ollama_embedder derives them from the model
// name.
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
    // The list was taken by value, so prefixing in place leaves the caller's strings alone.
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
    // The prefixes must be looked up before the next statement moves the model name away.
    const auto [query, passage] = embedding_prefixes(model);
    auto provider =
        std::make_shared<ai::OllamaProvider>(std::move(model), std::move(base_url), std::move(transport));
    return std::make_shared<OllamaEmbedder>(std::move(provider), query, passage);
}

// The order of the preferred list outranks the order of the installed one: with
// "nomic-embed-text:latest" and "bge-m3:latest" installed, in that order, the second is returned.
// The result is the installed name with its tag and case intact.
std::optional<std::string> pick_ollama_embedding_model(const std::vector<std::string>& installed) {
    // Matching is by substring, so "snowflake-arctic-embed2" has to stand before
    // "snowflake-arctic-embed", which would match it too.
    static constexpr std::string_view preferred[] = {"bge-m3",
                                                     "multilingual-e5",
                                                     "snowflake-arctic-embed2",
                                                     "nomic-embed-text",
                                                     "mxbai-embed-large",
                                                     "granite-embedding",
                                                     "snowflake-arctic-embed",
                                                     "all-minilm"};
    // Runs parallel to installed: families[i] is the lower-case name of installed[i] without its
    // tag.
    std::vector<std::string> families;
    families.reserve(installed.size());
    for (const std::string& name : installed)
        families.push_back(brund::to_lower(name.substr(0, name.find(':'))));
    for (std::string_view wanted : preferred)
        for (std::size_t i = 0; i < installed.size(); ++i)
            if (families[i].find(wanted) != std::string::npos) return installed[i];
    for (std::size_t i = 0; i < installed.size(); ++i)
        if (families[i].find("embed") != std::string::npos) return installed[i];
    return std::nullopt;
}

brund::Task<std::optional<std::shared_ptr<const Embedder>>> choose_embedder(
    brund::Env env, AiBackendKind backend, std::string ollama_base_url,
    std::shared_ptr<ai::HttpTransport> transport) {
    if (backend == AiBackendKind::Local) {
        // Listing needs no model name. The address and transport are not moved here because
        // ollama_embedder still needs them below.
        const ai::OllamaProvider lister("", ollama_base_url, transport);
        auto installed = co_await lister.list_models();
        // A failed listing is not reported. Like a server without an embedding model, it falls
        // through to the local runtime.
        if (installed) {
            if (std::optional<std::string> model = pick_ollama_embedding_model(*installed))
                co_return ollama_embedder(std::move(*model), std::move(ollama_base_url),
                                          std::move(transport));
        }
    }
    auto location = ai::locate_runtime_program(env, "norv");
    if (!location) co_return std::nullopt;
    co_return local_runtime_embedder(std::move(env), std::move(*location));
}

}  // namespace norv::ai
