/*
 * Stores and reads the graph's edges and its event log. Writes run inside core_write, which hands
 * their statements the database handle, while read_since locks the connection itself and reads in
 * a transaction. Failures travel back as GraphError values, mostly through BRUND_TRY, so a failing
 * step ends the function early. The row readers separate a row that names something unknown, which
 * gives an empty optional, from a column that fails to read, which gives an error. Edge types are
 * kept as text and translated by their position in one table.
 */
#include "brund-graph/edges.h"

#include "brund-graph/catalog.h"
#include "catalog_internal.h"
#include "graph_internal.h"
#include "store_internal.h"
#include "text_internal.h"

namespace brund::graph {

namespace {
// The stored texts, in the order of EdgeType.
constexpr std::string_view edge_names[] = {"with",      "about",      "tracked_as",   "for",      "covers",
                                           "billed_to", "belongs_to", "draft_covers", "raised_in"};
}  // namespace

// The enum value is the index into edge_names, so type must be a declared EdgeType and a new one
// needs its text at the same position. Value 2, for example, gives "tracked_as".
std::string_view edge_type_text(EdgeType type) {
    return edge_names[static_cast<std::size_t>(type)];
}

// The inverse of edge_type_text: the match is exact, including case, and its index becomes the
// enum value. Unknown text gives none, which makes graph_edge_read_row pass over the whole row.
std::optional<EdgeType> edge_type_parse(std::string_view text) {
    for (std::size_t i = 0; i < std::size(edge_names); ++i) {
        if (edge_names[i] == text) return static_cast<EdgeType>(i);
    }
    return std::nullopt;
}

std::expected<std::int64_t, GraphError> EventLog::append(std::string_view type, const Urn& urn,
                                                         std::string_view payload_json, SuiteApp app) {
    // Taken before core_write, so time spent waiting there is not part of the timestamp. Two
    // waiting writers can therefore insert in a different order than their ts values; readers
    // order by seq instead.
    std::string ts = datetime_to_column(utc_now());
    return core_write(*store_, core_lock_wait, [&](auto& db) -> std::expected<std::int64_t, GraphError> {
        auto stmt =
            db.prepare("INSERT INTO event_log (type, urn, payloadJSON, app, ts) VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!stmt) return std::unexpected(stmt.error());
        BRUND_TRY(stmt->bind_all(type, urn.text(), payload_json, suite_app_text(app), ts));
        if (auto r = stmt->execute(); !r) return std::unexpected(r.error());
        // The rowid belongs to the connection's latest insert, so it has to be read here, before
        // another insert on the same connection replaces it.
        return db.last_insert_rowid();
    });
}

std::expected<std::optional<SuiteEvent>, GraphError> suite_event_read_row(const sqlite::Row& row) {
    auto urn_text = BRUND_TRY(row.get_text("urn"));
    auto app_text = BRUND_TRY(row.get_text("app"));
    auto urn = urn_parse(urn_text);
    auto app = suite_app_parse(app_text);
    // Decided before the other columns are read, so an event with an unknown app gives none even
    // if its ts would not read.
    if (!urn || !app) return std::optional<SuiteEvent>();
    SuiteEvent e;
    e.urn = std::move(*urn);
    e.app = *app;
    e.seq = BRUND_TRY(row.get_int64("seq"));
    e.type = BRUND_TRY(row.get_text("type"));
    // A NULL payload becomes an empty JSON object, so a reader of the event need not handle a
    // missing one.
    e.payload_json = BRUND_TRY(row.get_optional_text("payloadJSON")).value_or("{}");
    e.ts = BRUND_TRY(row_get_datetime(row, "ts"));
    return std::optional<SuiteEvent>(std::move(e));
}

// Returns events with seq strictly above after, in ascending order, so the seq of the last event
// can be passed as the next after. Skipped rows still count toward limit: a result shorter than
// limit does not prove that the log has ended.
std::expected<std::vector<SuiteEvent>, GraphError> EventLog::read_since(std::int64_t after,
                                                                        std::int64_t limit) {
    using Result = std::expected<std::vector<SuiteEvent>, GraphError>;
    CoreStore& store = *store_;
    return poisoned_on_exception(store.env, store.connection->poisoned_text(), [&]() -> Result {
        // The guard lives until the outer lambda returns, which keeps the connection locked across
        // both queries.
        auto guard = store.connection->lock();
        if (!guard) return std::unexpected(guard.error());
        // The minimum and the rows from one snapshot.
        auto read = [&](sqlite::Connection& db) -> Result {
            std::int64_t min_seq = 0;
            {
                auto stmt = db.prepare("SELECT value FROM meta WHERE key = 'minSeq'");
                if (!stmt) return std::unexpected(stmt.error());
                auto row = BRUND_TRY(stmt->step());
                // A missing row, a value not stored as text, or text that is not a strict integer
                // leaves min_seq at 0.
                if (row && stmt->row().column_type(0) == sqlite::ValueType::Text) {
                    min_seq = parse_i64_strict(stmt->row().raw_bytes(0)).value_or(0);
                }
            }
            // With a minSeq of 50, after = 49 fails with a gap error that carries 50, while after
            // = 50 passes and reads from 51 on. The caller can use the carried number to see where
            // the log now starts.
            if (after < min_seq) return std::unexpected(GraphError::event_log_gap(min_seq));
            auto stmt = db.prepare(
                "SELECT seq, type, urn, payloadJSON, app, ts FROM event_log\n"
                "                 WHERE seq > ?1 ORDER BY seq ASC LIMIT ?2");
            if (!stmt) return std::unexpected(stmt.error());
            BRUND_TRY(stmt->bind_all(after, limit));
            std::vector<SuiteEvent> events;
            std::string path = store.path.string();
            while (BRUND_TRY(stmt->step())) {
                // A read error is logged and the row skipped, and a row with an unknown name is
                // skipped without a log line. An error from step itself still ends the whole read.
                if (auto e = keep_readable(store.env, suite_event_read_row(stmt->row()), "event_log", path))
                    events.push_back(std::move(*e));
            }
            return events;
        };
        // Deferred takes no write lock at the start; the read view begins with the first SELECT,
        // the one for minSeq.
        return sqlite::with_transaction(guard->db(), sqlite::TransactionKind::Deferred, read);
    });
}

std::expected<void, GraphError> edge_upsert(CoreStore& store, std::chrono::steady_clock::duration lock_wait,
                                            const GraphEdge& edge) {
    return core_write(store, lock_wait, [&](auto& db) -> std::expected<void, GraphError> {
        // Both ends are looked up inside the write rather than before it, using the same handle as
        // the insert. Only the Deleted state refuses the edge.
        for (const Urn* end : {&edge.from_urn, &edge.to_urn}) {
            auto state = BRUND_TRY(catalog_state_get(db, *end));
            if (state == CatalogState::Deleted) {
                return std::unexpected(GraphError::store_unavailable(std::string(catalog_deleted_text)));
            }
        }
        // An edge is identified by its two ends and its type. On a conflict only propsJSON
        // changes, so the stored id, creator and creation time stay those of the first insert and
        // may differ from the ones in edge.
        auto stmt = db.prepare(
            "INSERT INTO edges (id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt)\n"
            "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
            "                 ON CONFLICT(fromUrn, toUrn, type) DO UPDATE SET propsJSON = "
            "excluded.propsJSON");
        if (!stmt) return std::unexpected(stmt.error());
        BRUND_TRY(stmt->bind_all(edge.id, edge.from_urn.text(), edge.to_urn.text(), edge_type_text(edge.type),
                                 edge.props_json, suite_app_text(edge.created_by),
                                 datetime_to_column(edge.created_at)));
        return stmt->execute();
    });
}

// Makes the edges of one type and creator match desired, touching only the differences. With A-B
// and A-C stored and A-C and A-D desired, it deletes A-B, leaves A-C as it is, inserts A-D and
// returns true. An empty desired set removes all edges of that type and creator; an unchanged set
// returns false.
std::expected<bool, GraphError> edges_replace_by_creator(CoreStore& store, EdgeType type, SuiteApp created_by,
                                                         UrnPairs desired, UtcTime created_at) {
    std::string type_text(edge_type_text(type));
    std::string app_text(suite_app_text(created_by));
    std::string created = datetime_to_column(created_at);
    return core_write(store, core_lock_wait, [&](auto& db) -> std::expected<bool, GraphError> {
        UrnPairs existing;
        {
            // All pairs are collected and the statement is gone before the first delete, so no
            // open query runs over rows that are being removed.
            auto stmt = db.prepare("SELECT fromUrn, toUrn FROM edges WHERE type = ?1 AND createdBy = ?2");
            if (!stmt) return std::unexpected(stmt.error());
            BRUND_TRY(stmt->bind_all(type_text, app_text));
            while (BRUND_TRY(stmt->step())) existing.emplace(stmt->row().as_text(0), stmt->row().as_text(1));
        }
        bool changed = false;
        for (const auto& pair : existing) {
            if (desired.contains(pair)) continue;
            // The creator need not be named again: the pair came from this creator's rows, and the
            // conflict target of the inserts requires these three columns to be unique.
            auto stmt = db.prepare("DELETE FROM edges WHERE fromUrn = ?1 AND toUrn = ?2 AND type = ?3");
            if (!stmt) return std::unexpected(stmt.error());
            BRUND_TRY(stmt->bind_all(pair.first, pair.second, type_text));
            BRUND_TRY(stmt->execute());
            changed = true;
        }
        for (const auto& pair : desired) {
            if (existing.contains(pair)) continue;
            std::string id = graph_id_new_upper();
            for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The same edge may already exist under another creator. It then keeps its creator and
            // props, and the pair is tried again on the next call because existing will still lack
            // it.
            auto stmt = db.prepare(
                "INSERT INTO edges (id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt)\n"
                "                     VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6)\n"
                "                     ON CONFLICT(fromUrn, toUrn, type) DO NOTHING");
            if (!stmt) return std::unexpected(stmt.error());
            BRUND_TRY(stmt->bind_all(id, pair.first, pair.second, type_text, app_text, created));
            BRUND_TRY(stmt->execute());
            // An insert that ran into a conflict changes 0 rows and must not be reported as a
            // change.
            if (db.changes() > 0) changed = true;
        }
        return changed;
    });
}

std::expected<std::optional<GraphEdge>, GraphError> graph_edge_read_row(const sqlite::Row& row) {
    auto from = urn_parse(BRUND_TRY(row.get_text("fromUrn")));
    auto to = urn_parse(BRUND_TRY(row.get_text("toUrn")));
    auto type = edge_type_parse(BRUND_TRY(row.get_text("type")));
    auto by = suite_app_parse(BRUND_TRY(row.get_text("createdBy")));
    // One unknown part is enough to give none, and the id, props and date are then not read at
    // all.
    if (!from || !to || !type || !by) return std::optional<GraphEdge>();
    GraphEdge edge;
    edge.from_urn = std::move(*from);
    edge.to_urn = std::move(*to);
    edge.type = *type;
    edge.created_by = *by;
    edge.id = BRUND_TRY(row.get_text("id"));
    // NULL props stay unset here, unlike the event payload, which becomes "{}".
    edge.props_json = BRUND_TRY(row.get_optional_text("propsJSON"));
    edge.created_at = BRUND_TRY(row_get_datetime(row, "createdAt"));
    return std::optional<GraphEdge>(std::move(edge));
}

}  // namespace brund::graph
