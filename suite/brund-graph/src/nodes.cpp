/*
 * Publishes, deletes and reads graph nodes, stored one row per URN, and makes new ids. Publishing
 * prepares the container, takes the catalog lock, checks the props and then upserts in a
 * transaction; the order matters because the check must hold until the write is done. Deleting
 * needs only the transaction. Reading rebuilds a node from its row and fills gaps with defaults.
 */
#include "brund-graph/nodes.h"

#include <cctype>

#include "brund-graph/catalog.h"
#include "brund-support/uuid.h"
#include "catalog_internal.h"
#include "graph_internal.h"
#include "store_internal.h"

namespace brund::graph {

std::string graph_id_new() {
    return new_uuid_v4();
}

std::string graph_id_new_upper() {
    std::string id = new_uuid_v4();
    // toupper is undefined for negative char values, hence the cast to unsigned char.
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
}

namespace {

// A conflict replaces every column but the URN, so publishing a node without a subtitle or
// timestamp also clears the stored one.
constexpr std::string_view upsert_sql =
    "INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, searchText, updatedAt)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
    "         ON CONFLICT(urn) DO UPDATE SET\n"
    "           type = excluded.type, app = excluded.app, title = excluded.title,\n"
    "           subtitle = excluded.subtitle, timestamp = excluded.timestamp,\n"
    "           propsJSON = excluded.propsJSON, searchText = excluded.searchText,\n"
    "           updatedAt = excluded.updatedAt";

}  // namespace

// Opens no transaction and takes no lock of its own; nodes_publish_checked supplies both.
std::expected<void, GraphError> node_upsert(sqlite::Connection& db, const GraphNode& node) {
    auto stmt = db.prepare_cached(upsert_sql);
    if (!stmt) return std::unexpected(stmt.error());
    std::optional<std::string> timestamp;
    if (node.timestamp) timestamp = datetime_to_column(*node.timestamp);
    BRUND_TRY(stmt->bind_all(node.urn.text(), node.type, suite_app_text(node.app), node.title, node.subtitle,
                             timestamp, node.props_json, node.search_text,
                             datetime_to_column(node.updated_at)));
    return stmt->execute();
}

std::expected<void, GraphError> nodes_publish_checked(ProjectionStore& store, const GraphNode& node) {
    std::filesystem::path container(store.container);
    if (auto r = container_prepare(store.env, container); !r) return r;
    MigrationLock lock;
    lock.writer_lock = lock_file_path(container, "catalog");
    return locked_write(lock, core_lock_wait, [&]() -> std::expected<void, GraphError> {
        // Runs under the catalog lock, so a catalog change made under the same lock cannot fall
        // between check and write. A store with its own catalog_check uses that one, otherwise the
        // container is consulted. A refusal returns before the transaction starts.
        auto checked = store.catalog_check ? store.catalog_check->check(node.props_json)
                                           : node_catalog_check(container, node.props_json);
        if (!checked) return checked;
        auto statements = [&](auto& db) { return node_upsert(db, node); };
        return transaction(store.env, *store.connection, statements);
    });
}

// Deleting a URN that has no row succeeds without changing anything.
std::expected<void, GraphError> node_delete(ProjectionStore& store, const Urn& urn) {
    auto statements = [&](auto& db) -> std::expected<void, GraphError> {
        auto stmt = db.prepare("DELETE FROM nodes WHERE urn = ?1");
        if (!stmt) return std::unexpected(stmt.error());
        BRUND_TRY(stmt->bind_all(urn.text()));
        return stmt->execute();
    };
    return transaction(store.env, *store.connection, statements);
}

std::expected<std::optional<GraphNode>, GraphError> graph_node_read_row(const sqlite::Row& row) {
    auto urn_text = row.get_text("urn");
    if (!urn_text) return std::unexpected(urn_text.error());
    auto urn = urn_parse(*urn_text);
    if (!urn) return std::optional<GraphNode>();
    GraphNode node;
    // Type and app are taken from the parsed URN, not from the row's own columns, and must be
    // copied before the URN is moved.
    node.type = urn->type;
    node.app = urn->app;
    node.urn = std::move(*urn);
    node.title = BRUND_TRY(row.get_text("title"));
    node.updated_at = BRUND_TRY(row_get_datetime(row, "updatedAt"));
    node.subtitle = BRUND_TRY(row.get_optional_text("subtitle"));
    node.timestamp = BRUND_TRY(row_get_optional_datetime(row, "timestamp"));
    node.props_json = BRUND_TRY(row.get_optional_text("propsJSON")).value_or("{}");
    auto search = BRUND_TRY(row.get_optional_text("searchText"));
    // Missing or empty search text falls back to the title, which therefore has to be read first.
    node.search_text = search && !search->empty() ? *search : node.title;
    return std::optional<GraphNode>(std::move(node));
}

}  // namespace brund::graph
