#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "brund-graph/catalog.h"

namespace brund::sqlite {
class Connection;
class Row;
}  // namespace brund::sqlite

namespace brund::graph {

// node_catalog_check with one read-only connection to the container's core
// store kept from one check to the next, so that publishing many nodes opens
// the store once. Each check first looks at the file: gone, it passes and
// the connection is dropped; another file than the one opened (set aside or
// replaced by another program), it opens that one. A check that fails in
// SQLite drops the connection too. Any thread; checks run one at a time.
class CatalogCheck {
public:
    explicit CatalogCheck(std::filesystem::path container);
    ~CatalogCheck();

    std::expected<void, GraphError> check(std::string_view props_json);

private:
    std::expected<void, GraphError> check_locked(std::string_view props_json);

    const std::filesystem::path core_path_;
    std::mutex mutex_;
    std::unique_ptr<sqlite::Connection> db_;  // guarded by mutex_
    std::pair<dev_t, ino_t> file_{};          // guarded by mutex_: the file db_ opened
};

std::expected<CatalogState, GraphError> catalog_state_get(sqlite::Connection& db, const Urn& urn);
std::expected<void, GraphError> catalog_changed_log(sqlite::Connection& db, const Urn& urn);

// Row readers; a row another program wrote that does not read is logged and
// gives none.
std::expected<Organization, GraphError> organization_from_row(const sqlite::Row& row);
std::expected<Engagement, GraphError> engagement_from_row(const sqlite::Row& row);

}  // namespace brund::graph
