#pragma once

#include <expected>
#include <optional>

#include "brund-graph/actions.h"
#include "brund-graph/edges.h"
#include "brund-graph/nodes.h"

namespace brund::sqlite {
class Connection;
class Row;
}  // namespace brund::sqlite

namespace brund::graph {

std::expected<void, GraphError> node_upsert(sqlite::Connection& db, const GraphNode& node);

// Row readers. None when the row names something this program does not know
// (a program, an edge type, a state, an unparsable URN); an error when a
// column does not read.
std::expected<std::optional<GraphNode>, GraphError> graph_node_read_row(const sqlite::Row& row);
std::expected<std::optional<GraphEdge>, GraphError> graph_edge_read_row(const sqlite::Row& row);
std::expected<std::optional<SuiteEvent>, GraphError> suite_event_read_row(const sqlite::Row& row);
std::expected<std::optional<ActionRequest>, GraphError> action_request_from_row(const sqlite::Row& row);
std::expected<std::optional<RegisteredAction>, GraphError> registered_action_from_row(const sqlite::Row& row);

// Rows other programs wrote are untrusted: a row that fails to read is
// skipped with a warning naming the store, never failing the whole read.
template <class T>
std::optional<T> keep_readable(const Env& env, std::expected<std::optional<T>, GraphError> read,
                               std::string_view what, std::string_view path);

}  // namespace brund::graph

#include "brund-graph/log.h"

namespace brund::graph {

template <class T>
std::optional<T> keep_readable(const Env& env, std::expected<std::optional<T>, GraphError> read,
                               std::string_view what, std::string_view path) {
    if (read) return std::move(*read);
    log_event(env, LogLevel::Warn,
              std::string("brund store: skipped an unreadable ") + std::string(what) +
                  " row: " + read.error().message(),
              {}, path);
    return std::nullopt;
}

}  // namespace brund::graph
