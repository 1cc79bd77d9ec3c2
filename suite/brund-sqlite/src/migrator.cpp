/*
 * Reads which migrations a database has recorded in grdb_migrations and sorts them against a list
 * of known ones. recorded_migrations and create_migration_table touch the database;
 * migration_state only compares, so it needs the recorded set read beforehand. Nothing here runs a
 * migration or records one.
 */
#include "brund-sqlite/migrator.h"

#include <algorithm>

namespace brund::sqlite {

Result<std::set<std::string>> recorded_migrations(Connection& conn) {
    auto exists = conn.query_row(
        "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'grdb_migrations')",
        int64_column0);
    if (!exists) return std::unexpected(std::move(exists).error());
    // No table yet means that nothing was recorded; selecting from it would fail.
    if (!*exists) return std::set<std::string>{};
    auto ids = conn.query_all("SELECT identifier FROM grdb_migrations", text_column0);
    if (!ids) return std::unexpected(std::move(ids).error());
    return std::set<std::string>(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

Result<void> create_migration_table(Connection& conn) {
    return conn.execute_batch(
        "CREATE TABLE IF NOT EXISTS grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
}

// With list a, b, recorded a, c, d and also_known c, applied is a, pending b and unknown d; c
// lands nowhere.
MigrationState migration_state(std::span<const std::string_view> list, const std::set<std::string>& recorded,
                               std::span<const std::string_view> also_known) {
    MigrationState state;
    for (std::string_view id : list) {
        (recorded.contains(std::string(id)) ? state.applied : state.pending).emplace_back(id);
    }
    auto known = [&](const std::string& id) {
        return std::find(list.begin(), list.end(), id) != list.end() ||
               std::find(also_known.begin(), also_known.end(), id) != also_known.end();
    };
    // A std::set is ordered by bytes already.
    for (const std::string& id : recorded) {
        if (!known(id)) state.unknown.push_back(id);
    }
    return state;
}

}  // namespace brund::sqlite
