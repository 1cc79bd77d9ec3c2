/*
 * Finds transcript segments by full-text search and keeps the embedding vectors stored for them.
 * Free text becomes a full-text expression through fts_or_query, and search_segments hands such an
 * expression to MATCH as it stands, so a caller with plain user text converts it first. Functions
 * taking a Connection run inside the caller's transaction, while those taking a Database open one
 * and, for reads, forward to the Connection form. Embeddings are kept per segment and model,
 * converted to and from blobs on the way.
 */
#include "norv-storage/repo_search.h"

#include <fmt/format.h>

#include <unordered_set>

#include "brund-support/text.h"
#include "brund-support/try.h"
#include "repo_search_internal.h"
#include "repo_sql.h"
#include "rows_internal.h"

namespace norv {

using namespace repo_detail;

namespace {

// Calls `take` with each term in order until it returns false.
template <typename F>
void each_term(std::string_view text, F&& take) {
    // Holds the term being built. "Foo-bar 9" yields "foo", "bar" and "9".
    std::string current;
    // Returns whether to go on. An empty buffer counts as yes, so a run of separators produces no
    // empty terms.
    auto flush = [&] {
        if (current.empty()) return true;
        const bool more = take(std::move(current));
        // A moved-from string has an unspecified value, so it is emptied before the next term
        // starts.
        current.clear();
        return more;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto ch = brund::decode_utf8(text, i);
        const std::string_view bytes = text.substr(i, ch.size);
        i += ch.size;
        const char32_t c = ch.value;
        if (!ch.well_formed) {
            // Ill-formed bytes are not characters of any word.
            if (!flush()) return;
        } else if (c >= 'A' && c <= 'Z') {
            current += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c > 0x7F) {
            // Every character above 0x7F is taken as part of a word, and its bytes are copied
            // unchanged.
            current += bytes;
        } else if (!flush()) {
            return;
        }
    }
    // The last term has no separator after it. The result no longer matters here.
    flush();
}

}  // namespace

std::vector<std::string> fts_query_terms(std::string_view text) {
    std::vector<std::string> terms;
    each_term(text, [&](std::string term) {
        terms.push_back(std::move(term));
        return true;
    });
    return terms;
}

std::optional<std::string> fts_or_query(std::string_view text) {
    // Terms compare byte for byte. ASCII letters are already folded as the
    // index folds them; the index's folding of other letters (case and
    // diacritics, by its own tables) is not imitated, so that two terms are
    // merged only when they are surely one word to the index. "Äpfel" and
    // "äpfel" stay two terms for one word, which costs one place in the cap.
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    each_term(text, [&](std::string term) {
        // A repeated term takes no place in the cap: "The cat the" gives "the OR cat".
        if (seen.insert(term).second) kept.push_back(std::move(term));
        return kept.size() < max_fts_query_terms;
    });
    if (kept.empty()) return std::nullopt;
    // Terms can stand unquoted because they hold just ASCII lower-case letters, digits and
    // non-ASCII characters. FTS5 knows its operators in upper case only, so a typed "NOT" arrives
    // as the plain word "not".
    return fmt::format("{}", fmt::join(kept, " OR "));
}

namespace {

// Binds the expression, then the limit. The index's rowid is the segment id, which the join relies
// on. FTS5 gives better matches a lower rank, so ascending order puts the best hit first.
constexpr std::string_view search_sql =
    "SELECT transcript_segments.id        AS segmentId, transcript_segments.meeting_id AS meetingId, "
    "transcript_segments.text      AS text, bm25(segments_fts)            AS score, "
    "snippet(segments_fts, 0, '[', ']', '\xE2\x80\xA6', 12) AS snippet FROM segments_fts JOIN "
    "transcript_segments ON "
    "transcript_segments.id = segments_fts.rowid WHERE segments_fts MATCH ? ORDER BY rank LIMIT ?";

}  // namespace

StorageResult<std::vector<SegmentSearchHit>> search_segments(Connection& c, std::string_view query,
                                                             std::int64_t limit) {
    return query_list(c, search_sql, search_hit_from_row, query, limit);
}

StorageResult<std::vector<SegmentSearchHit>> search_segments(const Database& db, std::string_view query,
                                                             std::int64_t limit) {
    return db.read_transaction([&](Connection& c) { return search_segments(c, query, limit); });
}

StorageResult<std::vector<SegmentSearchHit>> search_transcript_segments(const Database& db,
                                                                        std::string_view query,
                                                                        std::int64_t limit) {
    return search_segments(db, query, limit);
}

StorageResult<IdMap<std::vector<float>>> query_segment_embeddings(Connection& c, std::string_view model,
                                                                  std::span<const std::int64_t> segment_ids) {
    IdMap<std::vector<float>> out;
    // Returns before any statement is prepared.
    if (segment_ids.empty()) return out;
    static constexpr std::string_view head =
        "SELECT segment_id, embedding FROM segment_embeddings WHERE model = ? AND segment_id IN ";
    auto stmt = BRUND_TRY(c.prepare_cached(sq::joined_sql<head, id_list>));
    BRUND_TRY(stmt.bind(1, model));
    BRUND_TRY(bind_id_list(stmt, 2, segment_ids));
    for (;;) {
        const bool has = BRUND_TRY(stmt.step());
        if (!has) break;
        const auto row = stmt.row();
        const auto id = BRUND_TRY(row.get_optional_int64(0));
        const auto blob = BRUND_TRY(row.get_optional_blob(1));
        // A row with a NULL id or blob is passed over, so callers must expect ids missing from the
        // map.
        if (!id || !blob) continue;
        out[*id] = blob_to_embedding(*blob);
    }
    return out;
}

StorageResult<IdMap<std::vector<float>>> fetch_segment_embeddings(const Database& db, std::string_view model,
                                                                  std::span<const std::int64_t> segment_ids) {
    return db.read_transaction(
        [&](Connection& c) { return query_segment_embeddings(c, model, segment_ids); });
}

StorageResult<void> store_segment_embeddings(const Database& db, std::string_view model,
                                             const IdMap<std::vector<float>>& embeddings) {
    return db.write_transaction([&](Connection& c) -> StorageResult<void> {
        // Compiled once and run again for each entry, all in one write transaction.
        auto stmt = BRUND_TRY(c.prepare(
            "INSERT OR REPLACE INTO segment_embeddings (segment_id, model, embedding) VALUES (?, ?, ?)"));
        for (const auto& [id, vector] : embeddings) {
            const auto blob = embedding_to_blob(vector);
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            stmt.reset();
            BRUND_TRY(stmt.bind(1, id));
            BRUND_TRY(stmt.bind(2, model));
            BRUND_TRY(stmt.bind(3, blob));
            BRUND_TRY(stmt.execute());
        }
        return {};
    });
}

}  // namespace norv
