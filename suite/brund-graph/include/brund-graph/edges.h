// Typed edges between graph nodes and the suite's event log, in the core store.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brund-graph/error.h"
#include "brund-graph/store.h"
#include "brund-support/ids.h"

namespace brund::graph {

enum class EdgeType : std::uint8_t {
    With,
    About,
    TrackedAs,
    For,
    Covers,
    BilledTo,
    BelongsTo,
    DraftCovers,
    RaisedIn,
};

std::string_view edge_type_text(EdgeType type);
std::optional<EdgeType> edge_type_parse(std::string_view text);

struct GraphEdge {
    std::string id;
    Urn from_urn;
    Urn to_urn;
    EdgeType type = EdgeType::With;
    std::optional<std::string> props_json;
    SuiteApp created_by = SuiteApp::Norv;
    UtcTime created_at;
    friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

struct SuiteEvent {
    std::int64_t seq = 0;
    std::string type;
    Urn urn;
    std::string payload_json = "{}";
    SuiteApp app = SuiteApp::Norv;
    UtcTime ts;
    friend bool operator==(const SuiteEvent&, const SuiteEvent&) = default;
};

// The event log in a core store; it borrows the store, which must outlive it.
class EventLog {
public:
    explicit EventLog(CoreStore& store) : store_(&store) {}

    // Returns the new event's seq. Posts nothing.
    std::expected<std::int64_t, GraphError> append(std::string_view type, const Urn& urn,
                                                   std::string_view payload_json, SuiteApp app);

    // Events with seq > after, ascending, at most limit; EventLogGap when
    // after lies below minSeq. Rows that do not read are skipped with a log
    // line.
    std::expected<std::vector<SuiteEvent>, GraphError> read_since(std::int64_t after, std::int64_t limit);

private:
    CoreStore* store_;
};

std::expected<void, GraphError> edge_upsert(CoreStore& store, std::chrono::steady_clock::duration lock_wait,
                                            const GraphEdge& edge);

using UrnPairs = std::set<std::pair<std::string, std::string>>;

// Makes the edges of `type` owned by `created_by` equal to `desired`.
// Returns whether anything changed.
std::expected<bool, GraphError> edges_replace_by_creator(CoreStore& store, EdgeType type, SuiteApp created_by,
                                                         UrnPairs desired, UtcTime created_at);

}  // namespace brund::graph
