/*
 * Answers the graph tools of the MCP server: text search, a look at one node with its neighbours,
 * and a walk along edges. Each call opens its own reader, turns the results into JSON and passes
 * every node through node_redact with the caller's access settings before it is put in the answer.
 * Bad or unknown URNs come back as ordinary JSON text with an "error" field, whereas failed reads
 * are returned as GraphError.
 */
#include "brund-mcp/graph_tools.h"

#include <algorithm>
#include <set>

#include "brund-graph/json_text.h"
#include "brund-graph/reader.h"
#include "brund-graph/search.h"
#include "brund-support/try.h"
#include "tool_text.h"

namespace brund::mcp {

using graph::GraphError;
using json::Value;

namespace {}  // namespace

// Yields a number that is never negative unless the fallback is: -5 becomes 0, while 2.5, text or
// a missing value gives the fallback. Unsigned values are handled first, because those above
// INT64_MAX wouldn't fit the result type; they give the fallback too.
std::int64_t json_int_arg(const Value* value, std::int64_t fallback) {
    if (!value) return fallback;
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(INT64_MAX) ? fallback : static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer()) return std::max<std::int64_t>(value->get<std::int64_t>(), 0);
    return fallback;
}

std::vector<std::string> json_string_items(const Value* value) {
    std::vector<std::string> out;
    if (!value || !value->is_array()) return out;
    for (const auto& item : *value) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

std::string json_error_text(std::string_view message) {
    return pretty(Value{{"error", std::string(message)}});
}

std::expected<std::string, GraphError> graph_search(const GraphToolContext& context, std::string_view query,
                                                    std::int64_t limit) {
    auto reader = graph::SuiteReader::open(context.env, context.container);
    std::vector<std::string> excluded;
    // Without access to meetings, tasks and decisions are left out by the search itself, so they
    // don't use up places within the limit.
    if (!context.access->show_meeting) excluded = {"task", "decision"};
    auto nodes = BRUND_TRY(graph::graph_fts_search(
        reader, query, std::clamp<std::int64_t>(limit, 0, max_search_limit), excluded));
    Value answer = Value::array();
    for (const auto& node : nodes) answer.push_back(node_redact(*context.access, node));
    return pretty(answer);
}

json::Value neighbor_json(const GraphToolContext& context, const graph::GraphEdge& edge,
                          const std::optional<graph::GraphNode>& node) {
    Value entry{{"edge", std::string(graph::edge_type_text(edge.type))},
                {"from", edge.from_urn.text()},
                {"to", edge.to_urn.text()}};
    // The far end of an edge may have no node; the entry then carries the two URNs only.
    if (node) entry["node"] = node_redact(*context.access, *node);
    return entry;
}

std::expected<std::string, GraphError> graph_get_node(const GraphToolContext& context,
                                                      std::string_view urn_text) {
    auto urn = urn_parse(urn_text);
    if (!urn) return json_error_text("invalid urn: " + std::string(urn_text));
    auto reader = graph::SuiteReader::open(context.env, context.container);
    auto node = BRUND_TRY(reader.node_get(*urn));
    if (!node) return json_error_text("not found: " + std::string(urn_text));
    auto edges = BRUND_TRY(reader.node_neighbors(*urn, std::nullopt));
    Value neighbors = Value::array();
    for (const auto& [edge, other] : edges) neighbors.push_back(neighbor_json(context, edge, other));
    return pretty(Value{{"node", node_redact(*context.access, *node)}, {"neighbors", std::move(neighbors)}});
}

std::expected<std::string, GraphError> graph_traverse(const GraphToolContext& context, std::string_view from,
                                                      const std::vector<std::string>& edge_types,
                                                      std::int64_t depth) {
    auto start = urn_parse(from);
    if (!start) return json_error_text("invalid urn: " + std::string(from));
    std::vector<graph::EdgeType> types;
    for (const auto& name : edge_types) {
        if (auto type = graph::edge_type_parse(name)) types.push_back(*type);
    }
    // Unknown edge type names were dropped above. If none is left, no filter is passed at all,
    // just as when the caller named no types.
    std::optional<std::vector<graph::EdgeType>> filter;
    if (!types.empty()) filter = std::move(types);

    auto reader = graph::SuiteReader::open(context.env, context.container);
    // The start counts as visited from the outset, so a cycle back to it neither lists it nor
    // expands it again.
    std::set<std::string> visited{start->text()};
    std::vector<Urn> frontier{*start};
    Value nodes = Value::array();
    bool truncated = false;
    const std::int64_t levels = std::clamp<std::int64_t>(depth, 0, max_traverse_depth);
    // Walks breadth first, one level per round: depth 1 lists the direct neighbours, depth 2 also
    // theirs, and depth 0 leaves the list empty.
    for (std::int64_t level = 0; level < levels && !frontier.empty() && !truncated; ++level) {
        std::vector<Urn> next;
        for (const auto& urn : frontier) {
            if (truncated) break;
            auto edges = BRUND_TRY(reader.node_neighbors(urn, filter));
            for (const auto& [edge, other] : edges) {
                if (!other || visited.contains(other->urn.text())) continue;
                // The limit is tested only once another new node turns up, so a result of exactly
                // max_traverse_nodes with nothing beyond it is not marked as truncated.
                if (nodes.size() == max_traverse_nodes) {
                    truncated = true;
                    break;
                }
                // Marked when found, not when expanded, so a node reached by two edges on the same
                // level is listed once.
                visited.insert(other->urn.text());
                nodes.push_back(node_redact(*context.access, *other));
                next.push_back(other->urn);
            }
        }
        frontier = std::move(next);
    }
    Value answer{{"from", std::string(from)}, {"nodes", std::move(nodes)}};
    if (truncated) answer["truncated"] = true;
    return pretty(answer);
}

}  // namespace brund::mcp
