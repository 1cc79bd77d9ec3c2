/*
 * Finds transcript segments by full-text search and combines that order with an optional embedding
 * order by reciprocal rank. The vector helpers decide which embeddings can be compared and how
 * similar they are.
 */
#include "norv-ai/retrieval.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "brund-support/text.h"
#include "norv-storage/repo_search.h"

namespace norv::ai {

namespace {

constexpr double rank_constant = 60.0;

}  // namespace

// A question that yields no query returns nothing and is not logged; a failed search also returns
// nothing, but leaves an error in the log.
std::vector<RetrievalHit> DatabaseSegmentIndex::fts_search(std::string_view question,
                                                           std::size_t limit) const {
    const std::optional<std::string> query = fts_or_query(question);
    if (!query) return {};
    auto found = search_segments(db_, *query, static_cast<std::int64_t>(limit));
    if (!found) {
        brund::LogEvent event;
        event.level = brund::LogLevel::Error;
        event.message = "FTS search failed: " + found.error().message();
        env_.log(event);
        return {};
    }
    std::vector<RetrievalHit> hits;
    hits.reserve(found->size());
    for (SegmentSearchHit& hit : *found)
        hits.push_back(RetrievalHit{std::move(hit.text), hit.segment_id, hit.meeting_id, hit.score});
    return hits;
}

// Matches parts of the name without regard to case, first match wins: "multilingual-e5-large" gets
// "query: " and "passage: ". Unknown models get empty prefixes. The views point at literals and
// stay valid.
std::pair<std::string_view, std::string_view> embedding_prefixes(std::string_view model_name) {
    const std::string name = brund::to_lower(model_name);
    if (name.find("e5") != std::string::npos) return {"query: ", "passage: "};
    if (name.find("nomic-embed") != std::string::npos) return {"search_query: ", "search_document: "};
    if (name.find("mxbai-embed") != std::string::npos)
        return {"Represent this sentence for searching relevant passages: ", ""};
    return {"", ""};
}

// Each list adds 1 / (60 + rank) to a hit, with ranks from 0. For hits A, B, C and semantic order
// 2, 0, 1, A gets 1/60 + 1/61 = 0.0331, C gets 1/62 + 1/60 = 0.0328 and B gets 1/61 + 1/62 =
// 0.0325, so the result is A, C, B. Without a usable semantic order the first `limit` hits are
// returned unchanged.
std::vector<RetrievalHit> fuse_rankings(std::span<const RetrievalHit> hits, std::size_t limit,
                                        const std::optional<std::vector<std::size_t>>& semantic_order) {
    if (hits.size() < 2 || !semantic_order || semantic_order->empty()) {
        return std::vector<RetrievalHit>(
            hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(std::min(limit, hits.size())));
    }
    struct Entry {
        std::size_t index;
        double score;
    };
    std::vector<Entry> entries;
    std::unordered_map<std::size_t, std::size_t> position;  // hit index -> first-seen number
    const auto add = [&](std::size_t index, std::size_t rank) {
        const auto [found, inserted] = position.try_emplace(index, entries.size());
        if (inserted) entries.push_back({index, 0.0});
        entries[found->second].score += 1.0 / (rank_constant + static_cast<double>(rank));
    };
    for (std::size_t r = 0; r < hits.size(); ++r) add(r, r);
    for (std::size_t r = 0; r < semantic_order->size(); ++r) add((*semantic_order)[r], r);
    // On equal scores the entry seen first stays ahead, which favours the search order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.score > b.score; });
    std::vector<RetrievalHit> fused;
    for (const Entry& entry : entries) {
        if (fused.size() == limit) break;
        // An index beyond the hits is skipped here, so it takes no place from a real hit.
        if (entry.index < hits.size()) fused.push_back(hits[entry.index]);
    }
    return fused;
}

// Refuses empty and all-zero vectors, which have no direction, and those with NaN or infinity,
// which would spoil the sort by score.
bool usable_vector(std::span<const float> vector) {
    if (vector.empty()) return false;
    bool non_zero = false;
    for (float value : vector) {
        if (!std::isfinite(value)) return false;
        non_zero = non_zero || value != 0.0f;
    }
    return non_zero;
}

// Works for vectors of any length: (1, 0) and (1, 1) give 1 / (1 * 1.414) = 0.707. Empty, unequal
// or zero vectors give 0.0 instead of a division by zero.
double cosine_similarity(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) return 0.0;
    double dot = 0, norm_a = 0, norm_b = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        norm_a += static_cast<double>(a[i]) * a[i];
        norm_b += static_cast<double>(b[i]) * b[i];
    }
    if (norm_a == 0 || norm_b == 0) return 0.0;
    return dot / (std::sqrt(norm_a) * std::sqrt(norm_b));
}

}  // namespace norv::ai
