/*
 * Answers queries about one container directory through read-only connections: the core store
 * holds engagements, organizations, edges and actions, while projection stores hold the nodes of
 * the other apps. Opening does not fail when a store cannot be opened; lookups that need it then
 * come back empty. Row queries prepare, bind and step a statement, then send each parsed row
 * through keep_readable, which drops rows that do not read. Neighbour queries cross the two sides,
 * taking edges from core and the node at the far end from its app's projection.
 */
#include "brund-graph/reader.h"

#include "catalog_internal.h"
#include "graph_internal.h"
#include "store_internal.h"

namespace brund::graph {

SuiteReader::SuiteReader(Env env) : env(std::move(env)) {}
SuiteReader::SuiteReader(SuiteReader&&) noexcept = default;
SuiteReader& SuiteReader::operator=(SuiteReader&&) noexcept = default;
SuiteReader::~SuiteReader() = default;

// Core is left out because open() attaches it separately. A store that does not open gets no
// entry, so the loops over projections can use p.db without a null check.
std::vector<SuiteReader::Projection> SuiteReader::attach_projections(const std::filesystem::path& container) {
    std::vector<SuiteReader::Projection> out;
    for (SuiteApp app : all_suite_apps) {
        if (app == SuiteApp::Core) continue;
        auto path = projection_store_path(container, app);
        if (auto db = sqlite_open_readonly(path)) out.push_back({app, std::move(db), path.string()});
    }
    return out;
}

SuiteReader SuiteReader::open(const Env& env, const std::filesystem::path& container) {
    SuiteReader reader(env);
    auto core = container / "core.sqlite";
    reader.core = sqlite_open_readonly(core);
    reader.core_path = core.string();
    reader.projections = attach_projections(container);
    return reader;
}

namespace {

// An empty optional stands for three cases: no open store, no matching row, and a row that
// keep_readable drops. Failures to prepare, bind or step come back as errors instead. Only the
// first row is read, which suffices because the callers filter on a primary key.
template <class T, class ReadRow>
std::expected<std::optional<T>, GraphError> single_row(const Env& env, sqlite::Connection* db,
                                                       const std::string& path, std::string_view sql,
                                                       std::string_view id, std::string_view what,
                                                       ReadRow read_row) {
    if (db == nullptr) return std::optional<T>();
    auto stmt = db->prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    BRUND_TRY(stmt->bind_all(id));
    if (!BRUND_TRY(stmt->step())) return std::optional<T>();
    return keep_readable(env, read_row(stmt->row()), what, path);
}

// The statement must arrive with its parameters bound. An unreadable row is skipped and the rest
// still return, but a failing step drops the rows gathered so far and returns the error.
template <class T, class ReadRow>
std::expected<std::vector<T>, GraphError> all_rows(const Env& env, sqlite::Statement& stmt,
                                                   const std::string& path, std::string_view what,
                                                   ReadRow read_row) {
    std::vector<T> out;
    while (BRUND_TRY(stmt.step())) {
        if (auto item = keep_readable(env, read_row(stmt.row()), what, path)) out.push_back(std::move(*item));
    }
    return out;
}

// Wraps a parser result that is either a T or an error into the optional form, so engagement and
// organization rows fit the same templates as action_request_from_row, which is passed in
// unwrapped.
template <class T>
std::expected<std::optional<T>, GraphError> always(std::expected<T, GraphError> r) {
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
}

auto engagement_row = [](const sqlite::Row& s) { return always(engagement_from_row(s)); };
auto organization_row = [](const sqlite::Row& s) { return always(organization_from_row(s)); };

}  // namespace

std::expected<std::optional<Engagement>, GraphError> SuiteReader::engagement_get(std::string_view id) {
    return single_row<Engagement>(env, core.get(), core_path, "SELECT * FROM engagements WHERE id = ?1", id,
                                  "engagements", engagement_row);
}

std::expected<std::optional<Organization>, GraphError> SuiteReader::organization_get(std::string_view id) {
    return single_row<Organization>(env, core.get(), core_path, "SELECT * FROM organizations WHERE id = ?1",
                                    id, "organizations", organization_row);
}

std::expected<std::optional<ActionRequest>, GraphError> SuiteReader::action_queue_get(std::string_view id) {
    return single_row<ActionRequest>(env, core.get(), core_path, "SELECT * FROM action_queue WHERE id = ?1",
                                     id, "action_queue", action_request_from_row);
}

std::expected<std::vector<Engagement>, GraphError> SuiteReader::engagements_list(bool active_only) {
    if (!core) return std::vector<Engagement>();
    auto stmt = core->prepare(active_only ? "SELECT * FROM engagements WHERE status = 'active' ORDER BY title"
                                          : "SELECT * FROM engagements ORDER BY title");
    if (!stmt) return std::unexpected(stmt.error());
    return all_rows<Engagement>(env, *stmt, core_path, "engagements", engagement_row);
}

std::expected<std::vector<Organization>, GraphError> SuiteReader::organizations_list() {
    if (!core) return std::vector<Organization>();
    auto stmt = core->prepare("SELECT * FROM organizations ORDER BY name");
    if (!stmt) return std::unexpected(stmt.error());
    return all_rows<Organization>(env, *stmt, core_path, "organizations", organization_row);
}

std::expected<CatalogState, GraphError> SuiteReader::catalog_state_get(const Urn& urn) {
    if (!core) return CatalogState::None;
    return graph::catalog_state_get(*core, urn);
}

// Keeps the input order and asks the catalog once per organization; one failed lookup fails the
// whole call. With no core store the list returns unfiltered, in line with catalog_state_get
// reporting None.
std::expected<std::vector<Organization>, GraphError> SuiteReader::organizations_retain_active(
    std::vector<Organization> orgs) {
    if (!core) return orgs;
    std::vector<Organization> kept;
    for (auto& o : orgs) {
        if (BRUND_TRY(graph::catalog_state_get(*core, client_urn(o.id))) == CatalogState::None) {
            kept.push_back(std::move(o));
        }
    }
    return kept;
}

std::expected<std::vector<RegisteredAction>, GraphError> SuiteReader::action_registry_list(
    std::optional<SuiteApp> app) {
    if (!core) return std::vector<RegisteredAction>();
    auto stmt = core->prepare(app ? "SELECT * FROM action_registry WHERE app = ?1 ORDER BY actionId"
                                  : "SELECT * FROM action_registry ORDER BY actionId");
    if (!stmt) return std::unexpected(stmt.error());
    // Only the filtered statement has a ?1, so binding hangs on the same test that chose the SQL.
    if (app) BRUND_TRY(stmt->bind_all(suite_app_text(*app)));
    return all_rows<RegisteredAction>(env, *stmt, core_path, "action_registry", registered_action_from_row);
}

// The URN's app picks the store, and the first projection of that app settles the answer, found or
// not. node_neighbors calls this for each edge, so the statement comes from prepare_cached.
std::expected<std::optional<GraphNode>, GraphError> SuiteReader::node_get(const Urn& urn) {
    for (auto& p : projections) {
        if (p.app != urn.app) continue;
        auto stmt = p.db->prepare_cached(
            "SELECT urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt FROM nodes WHERE urn = "
            "?1");
        if (!stmt) return std::unexpected(stmt.error());
        BRUND_TRY(stmt->bind_all(urn.text()));
        if (!BRUND_TRY(stmt->step())) return std::optional<GraphNode>();
        return keep_readable(env, graph_node_read_row(stmt->row()), "nodes", p.path);
    }
    return std::optional<GraphNode>();
}

std::expected<std::vector<GraphNode>, GraphError> SuiteReader::nodes_recent_by_type(
    std::string_view type, std::optional<SuiteApp> app, std::int64_t limit) {
    std::vector<GraphNode> out;
    for (auto& p : projections) {
        if (app && p.app != *app) continue;
        auto stmt = p.db->prepare(
            "SELECT urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt\n"
            "                 FROM nodes WHERE type = ?1 ORDER BY timestamp DESC LIMIT ?2");
        if (!stmt) return std::unexpected(stmt.error());
        BRUND_TRY(stmt->bind_all(type, limit));
        auto nodes = BRUND_TRY(all_rows<GraphNode>(env, *stmt, p.path, "nodes", graph_node_read_row));
        for (auto& n : nodes) out.push_back(std::move(n));
    }
    // Each store may add up to limit rows, so the joined list is cut again. SQLite reads a
    // negative LIMIT as no limit; the sign test keeps that meaning and stops the cast from turning
    // it into a huge size.
    if (limit >= 0 && out.size() > static_cast<std::uint64_t>(limit))
        out.resize(static_cast<std::size_t>(limit));
    return out;
}

std::expected<std::vector<std::pair<GraphEdge, std::optional<GraphNode>>>, GraphError>
SuiteReader::node_neighbors(const Urn& urn, const std::optional<std::vector<EdgeType>>& edge_types) {
    std::vector<std::pair<GraphEdge, std::optional<GraphNode>>> out;
    if (!core) return out;
    std::string sql =
        "SELECT id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt FROM edges WHERE (fromUrn = ? OR "
        "toUrn = ?)";
    // A missing and an empty type list both mean no filter; otherwise the clause gets one
    // placeholder per type, so two types give "type IN (?, ?)".
    if (edge_types && !edge_types->empty()) {
        sql += " AND type IN (";
        for (std::size_t i = 0; i < edge_types->size(); ++i) sql += i == 0 ? "?" : ", ?";
        sql += ")";
    }
    auto stmt = core->prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    std::string text = urn.text();
    BRUND_TRY(stmt->bind(1, text));
    BRUND_TRY(stmt->bind(2, text));
    if (edge_types) {
        // Plain ? placeholders are numbered from 1 in order: the URN takes 1 and 2, so types start
        // at 3.
        int index = 3;
        for (EdgeType t : *edge_types) BRUND_TRY(stmt->bind(index++, edge_type_text(t)));
    }
    auto edges = BRUND_TRY(all_rows<GraphEdge>(env, *stmt, core_path, "edges", graph_edge_read_row));
    for (auto& edge : edges) {
        // other points into edge, so node_get has to run before edge is moved into the result. An
        // edge whose far node is not found stays in the list with an empty node.
        const Urn& other = edge.from_urn == urn ? edge.to_urn : edge.from_urn;
        auto node = BRUND_TRY(node_get(other));
        out.emplace_back(std::move(edge), std::move(node));
    }
    return out;
}

}  // namespace brund::graph
