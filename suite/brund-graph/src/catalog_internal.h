#pragma once

#include "brund-graph/catalog.h"

namespace brund::sqlite {
class Connection;
class Row;
}  // namespace brund::sqlite

namespace brund::graph {

std::expected<CatalogState, GraphError> catalog_state_get(sqlite::Connection& db, const Urn& urn);
std::expected<void, GraphError> catalog_changed_log(sqlite::Connection& db, const Urn& urn);

// Row readers; a row another program wrote that does not read is logged and
// gives none.
std::expected<Organization, GraphError> organization_from_row(const sqlite::Row& row);
std::expected<Engagement, GraphError> engagement_from_row(const sqlite::Row& row);

}  // namespace brund::graph
