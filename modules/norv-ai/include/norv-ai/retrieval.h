// Finding transcript passages for a question: the full-text candidates of
// the stored segments, embedding models that rank them by meaning, and the
// fusion of both rankings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-ai/provider.h"
#include "brund-support/runtime.h"
#include "norv-storage/database.h"

namespace norv::ai {

using Vector = std::vector<float>;

// One candidate segment of the full-text search.
struct RetrievalHit {
    std::string text;
    std::int64_t segment_id = 0;
    std::int64_t meeting_id = 0;
    double score = 0;

    friend bool operator==(const RetrievalHit&, const RetrievalHit&) = default;
};

// Stored segments as the question flows reach them.
class SegmentIndex {
public:
    virtual ~SegmentIndex() = default;
    // Segments of all meetings for the question, best first, at most
    // `limit`; none when the question has no terms or the search fails.
    virtual std::vector<RetrievalHit> fts_search(std::string_view question, std::size_t limit) const = 0;
};

// The full-text index of the meeting database; a failing search is logged
// and gives no hits.
class DatabaseSegmentIndex final : public SegmentIndex {
public:
    DatabaseSegmentIndex(Database db, brund::Env env) : db_(std::move(db)), env_(std::move(env)) {}
    std::vector<RetrievalHit> fts_search(std::string_view question, std::size_t limit) const override;

private:
    Database db_;
    brund::Env env_;
};

// An embedding model. Vectors are comparable only under one index_key.
class Embedder {
public:
    virtual ~Embedder() = default;
    virtual std::string index_key() const = 0;
    virtual brund::Task<brund::ai::AiResult<Vector>> embed_query(std::string question) const = 0;
    // One vector per text, in order.
    virtual brund::Task<brund::ai::AiResult<std::vector<Vector>>> embed_passages(
        std::vector<std::string> texts) const = 0;
};

// The query and passage prefixes the model's family was trained with
// (e5, nomic-embed, mxbai-embed); empty for other models.
std::pair<std::string_view, std::string_view> embedding_prefixes(std::string_view model_name);

// Reciprocal rank fusion (k = 60) of the full-text order of `hits` and
// `semantic_order` (indices into hits); the full-text order alone without a
// semantic order or with fewer than two hits. At most `limit` hits.
std::vector<RetrievalHit> fuse_rankings(std::span<const RetrievalHit> hits, std::size_t limit,
                                        const std::optional<std::vector<std::size_t>>& semantic_order);

// A vector worth ranking by: not empty, finite, not all zeros.
bool usable_vector(std::span<const float> vector);

// Cosine similarity in double precision; 0 for vectors of different or zero
// length.
double cosine_similarity(std::span<const float> a, std::span<const float> b);

}  // namespace norv::ai
