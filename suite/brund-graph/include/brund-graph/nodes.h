// Graph nodes in a program's own projection store.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "brund-graph/error.h"
#include "brund-graph/store.h"
#include "brund-support/ids.h"

namespace brund::graph {

struct GraphNode {
    Urn urn;
    std::string type;
    SuiteApp app = SuiteApp::Norv;
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<UtcTime> timestamp;
    std::string props_json = "{}";
    std::string search_text;
    UtcTime updated_at;
    friend bool operator==(const GraphNode&, const GraphNode&) = default;
};

// Under catalog.oslock (10 s), after the catalog check; one transaction.
// Posts nothing: the caller posts the change bus.
std::expected<void, GraphError> nodes_publish_checked(ProjectionStore& store, const GraphNode& node);

// Connection mutex and its own transaction only; no lock file.
std::expected<void, GraphError> node_delete(ProjectionStore& store, const Urn& urn);

// Random version 4 UUIDs, 36 characters, lower or upper case hex.
std::string graph_id_new();
std::string graph_id_new_upper();

}  // namespace brund::graph
