// Full-text search over transcript segments and the stored per-segment
// text embeddings used to re-rank its hits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norv-storage/database.h"
#include "norv-storage/error.h"
#include "norv-storage/repo_read.h"

namespace norv {

// One segment a full-text query found.
struct SegmentSearchHit {
    std::int64_t segment_id = 0;
    std::int64_t meeting_id = 0;
    std::string text;
    double score = 0;
    std::optional<std::string> snippet;
};

// The words of a question as full-text terms: runs of ASCII letters and
// digits and of any non-ASCII character, ASCII letters lower-cased. Every
// other character separates terms. Each term is a plain FTS5 word that can
// be neither an operator nor a column filter, so no input can break the
// query built from them. Pure.
std::vector<std::string> fts_query_terms(std::string_view text);
// At most this many terms go into a query. A question has a few dozen
// words; text pasted as a question can have thousands, and every term is
// one more pass over the index (and one more phrase for bm25). 64 keeps any
// real question whole and bounds what a paste costs.
inline constexpr std::size_t max_fts_query_terms = 64;
// The distinct terms in order of first appearance, the first
// max_fts_query_terms of them, joined by " OR "; nothing when the text has no
// term.
std::optional<std::string> fts_or_query(std::string_view text);

// Best bm25 first, at most `limit`. `query` is an FTS5 MATCH expression; one
// the engine rejects fails as StorageError::Sqlite.
StorageResult<std::vector<SegmentSearchHit>> search_segments(const Database& db, std::string_view query,
                                                             std::int64_t limit);
StorageResult<std::vector<SegmentSearchHit>> search_transcript_segments(const Database& db,
                                                                        std::string_view query,
                                                                        std::int64_t limit);

// Only listed segments that have an embedding stored under `model`.
StorageResult<IdMap<std::vector<float>>> fetch_segment_embeddings(const Database& db, std::string_view model,
                                                                  std::span<const std::int64_t> segment_ids);
// Replaces each segment's embedding, whatever model made the earlier one.
// A segment id without a row fails the whole call.
StorageResult<void> store_segment_embeddings(const Database& db, std::string_view model,
                                             const IdMap<std::vector<float>>& embeddings);

}  // namespace norv
