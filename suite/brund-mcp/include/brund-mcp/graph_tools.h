// The read-only graph tools: search, get_node and traverse. Each call opens
// its own suite reader, renders every node through node_redact and answers
// one indented JSON text; a store failure is the call's GraphError.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-graph/edges.h"
#include "brund-graph/error.h"
#include "brund-graph/nodes.h"
#include "brund-json/json.h"
#include "brund-mcp/node_object.h"
#include "brund-support/env.h"

namespace brund::mcp {

// Answers stay bounded whatever an assistant asks for.
inline constexpr std::int64_t default_search_limit = 30;
inline constexpr std::int64_t max_search_limit = 200;
inline constexpr std::int64_t default_traverse_depth = 2;
inline constexpr std::int64_t max_traverse_depth = 8;
inline constexpr std::size_t max_traverse_nodes = 500;

struct GraphToolContext {
    Env env;
    std::filesystem::path container;
    SensitiveAccess* access;
};

// A non-negative integer as it is, a negative one as 0; anything else (a
// fraction, an exponent, 2.0, a number beyond 64 bits, another type, absent)
// the default.
std::int64_t json_int_arg(const json::Value* value, std::int64_t fallback);
// The string elements of an array in order; anything but an array is empty.
std::vector<std::string> json_string_items(const json::Value* value);

// {"error": message}, indented.
std::string json_error_text(std::string_view message);

// Nodes matching `query`, at most `limit` (capped at max_search_limit). Tasks
// and decisions are left out altogether unless meeting content may be shown.
std::expected<std::string, graph::GraphError> graph_search(const GraphToolContext& context,
                                                           std::string_view query, std::int64_t limit);

// {"neighbors": [...], "node": {...}}, or the error object for a text that is
// no URN ("invalid urn: ") or a node no store holds ("not found: ").
std::expected<std::string, graph::GraphError> graph_get_node(const GraphToolContext& context,
                                                             std::string_view urn);

// {"from": ..., "nodes": [...]}: the nodes reached breadth first from `from`
// along `edge_types` (unknown names dropped; none left means every type), in
// both directions, `depth` levels deep (capped at max_traverse_depth), each
// once and never the start. At most max_traverse_nodes nodes; a walk cut
// there says "truncated": true.
std::expected<std::string, graph::GraphError> graph_traverse(const GraphToolContext& context,
                                                             std::string_view from,
                                                             const std::vector<std::string>& edge_types,
                                                             std::int64_t depth);

// {"edge", "from", "node" (when the other end exists), "to"}.
json::Value neighbor_json(const GraphToolContext& context, const graph::GraphEdge& edge,
                          const std::optional<graph::GraphNode>& node);

}  // namespace brund::mcp
