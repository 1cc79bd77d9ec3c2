// A short-lived read-only view of the whole suite: the core store and every
// program's projection store. Takes no lock file, writes nothing, and leaves
// out stores that do not exist.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "brund-graph/actions.h"
#include "brund-graph/catalog.h"
#include "brund-graph/edges.h"
#include "brund-graph/nodes.h"

namespace brund::sqlite {
class Connection;
}

namespace brund::graph {

// One caller at a time; it may move between threads. Rows that do not read
// are logged to `env`.
class SuiteReader {
public:
    explicit SuiteReader(Env env);
    SuiteReader(SuiteReader&&) noexcept;
    SuiteReader& operator=(SuiteReader&&) noexcept;
    ~SuiteReader();

    struct Projection {
        SuiteApp app;
        std::unique_ptr<sqlite::Connection> db;
        std::string path;
    };

    static SuiteReader open(const Env& env, const std::filesystem::path& container);
    static std::vector<Projection> attach_projections(const std::filesystem::path& container);

    std::expected<std::optional<Engagement>, GraphError> engagement_get(std::string_view id);
    std::expected<std::vector<Engagement>, GraphError> engagements_list(bool active_only);
    std::expected<std::optional<Organization>, GraphError> organization_get(std::string_view id);
    std::expected<std::vector<Organization>, GraphError> organizations_list();
    std::expected<std::vector<Organization>, GraphError> organizations_retain_active(
        std::vector<Organization> orgs);
    std::expected<std::optional<ActionRequest>, GraphError> action_queue_get(std::string_view id);
    std::expected<std::vector<RegisteredAction>, GraphError> action_registry_list(
        std::optional<SuiteApp> app);
    std::expected<std::optional<GraphNode>, GraphError> node_get(const Urn& urn);
    std::expected<std::vector<GraphNode>, GraphError> nodes_recent_by_type(std::string_view type,
                                                                           std::optional<SuiteApp> app,
                                                                           std::int64_t limit);
    std::expected<std::vector<std::pair<GraphEdge, std::optional<GraphNode>>>, GraphError> node_neighbors(
        const Urn& urn, const std::optional<std::vector<EdgeType>>& edge_types);

    // The catalog state of an entry, read on the reader's core connection
    // (none without a core store).
    std::expected<CatalogState, GraphError> catalog_state_get(const Urn& urn);

    std::vector<Projection> projections;  // in SuiteApp order, only those that opened
    std::unique_ptr<sqlite::Connection> core;
    std::string core_path;
    Env env;
};

}  // namespace brund::graph
