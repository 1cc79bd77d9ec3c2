#pragma once

#include "brund-graph/catalog.h"
#include "db.h"

namespace brund::graph {

std::expected<CatalogState, GraphError> catalog_state_get(Db& db, const Urn& urn);
std::expected<void, GraphError> catalog_changed_log(Db& db, const Urn& urn);

// Row readers; a row another program wrote that does not read is logged and
// gives none.
std::expected<Organization, GraphError> organization_from_row(const Stmt& row);
std::expected<Engagement, GraphError> engagement_from_row(const Stmt& row);

}  // namespace brund::graph
