/*
 * Checks the fusion of two search rankings, the prefixes an embedding model's name leads to, and
 * the rules for comparing vectors. The fusion test builds numbered hits, fuses them with a second
 * ranking given as indexes, and reduces the result to its texts, so a table row can state the
 * expected order as plain strings. The tests share no state and need neither a model nor a store.
 */
#include "norv-ai/retrieval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace norv::ai {
namespace {

// GCC 12 at -O3 takes the text put before a string for an overlapping copy: a false positive.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// The text carries the index, so index 2 in a semantic ranking and "h2" in an expected result mean
// the same hit.
std::vector<RetrievalHit> hits(std::size_t count) {
    std::vector<RetrievalHit> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back({"h" + std::to_string(i), static_cast<std::int64_t>(i), 1, 1.0});
    return out;
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

std::vector<std::string> texts(const std::vector<RetrievalHit>& fused) {
    std::vector<std::string> out;
    for (const RetrievalHit& hit : fused) out.push_back(hit.text);
    return out;
}

TEST(FuseRankings, AddsReciprocalRanksOfBothOrders) {
    struct Case {
        std::size_t hits;
        std::optional<std::vector<std::size_t>> semantic;
        std::size_t limit;
        std::vector<std::string> fused;
    };
    // In the first row h0 is 1st and 2nd in the two orders, h2 is 3rd and 1st, and h1 is only 2nd
    // in one. The sums of reciprocal ranks put h0 before h2, and the limit of 2 cuts h1. An absent
    // ranking and an empty one both leave the order of the hits.
    const Case cases[] = {
        {3, std::vector<std::size_t>{2, 0}, 2, {"h0", "h2"}},
        {3, std::vector<std::size_t>{2, 1, 0}, 3, {"h0", "h2", "h1"}},  // h0 and h2 tie; h0 was seen first
        {4,
         std::vector<std::size_t>{3, 9, 2},
         4,
         {"h3", "h2", "h0", "h1"}},  // an index out of range is skipped
        {1, std::vector<std::size_t>{0}, 5, {"h0"}},
        {3, std::nullopt, 2, {"h0", "h1"}},
        {3, std::vector<std::size_t>{}, 5, {"h0", "h1", "h2"}},
        {3, std::vector<std::size_t>{2}, 0, {}},
    };
    for (const Case& c : cases) {
        const std::vector<RetrievalHit> all = hits(c.hits);
        EXPECT_EQ(texts(fuse_rankings(all, c.limit, c.semantic)), c.fused);
    }
}

TEST(EmbeddingPrefixes, FollowTheModelFamily) {
    using Pair = std::pair<std::string_view, std::string_view>;
    EXPECT_EQ(embedding_prefixes("multilingual-e5"), (Pair{"query: ", "passage: "}));
    EXPECT_EQ(embedding_prefixes("NOMIC-EMBED-TEXT:latest"), (Pair{"search_query: ", "search_document: "}));
    EXPECT_EQ(embedding_prefixes("mxbai-embed-large"),
              (Pair{"Represent this sentence for searching relevant passages: ", ""}));
    // This name matches two families; the e5 prefixes win, so the order of the checks matters.
    EXPECT_EQ(embedding_prefixes("nomic-embed-e5"), (Pair{"query: ", "passage: "}));
    EXPECT_EQ(embedding_prefixes("bge-m3"), (Pair{"", ""}));
    EXPECT_EQ(embedding_prefixes("all-minilm"), (Pair{"", ""}));
}

TEST(Vectors, OnlyFiniteNonZeroVectorsOfOneLengthAreCompared) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(usable_vector(std::vector<float>{0.0f, 0.5f}));
    EXPECT_FALSE(usable_vector(std::vector<float>{}));
    EXPECT_FALSE(usable_vector(std::vector<float>{0.0f, 0.0f}));
    EXPECT_FALSE(usable_vector(std::vector<float>{1.0f, nan}));
    EXPECT_FALSE(usable_vector(std::vector<float>{std::numeric_limits<float>::infinity()}));
    EXPECT_DOUBLE_EQ(cosine_similarity(std::vector<float>{1, 0}, std::vector<float>{1, 1}),
                     1 / std::sqrt(2.0));
    // Unequal lengths and a zero vector give 0.0, not a partial sum or a division by zero.
    EXPECT_EQ(cosine_similarity(std::vector<float>{1, 0}, std::vector<float>{1, 0, 0}), 0.0);
    EXPECT_EQ(cosine_similarity(std::vector<float>{0, 0}, std::vector<float>{1, 0}), 0.0);
}

}  // namespace
}  // namespace norv::ai
