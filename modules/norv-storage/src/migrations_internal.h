// The ordered list of schema migrations of the meeting database and its
// runs of brund::sqlite::Migrator, which applies the missing ones, each in
// its own transaction that also records it in grdb_migrations.
#pragma once

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "names_internal.h"
#include "norv-storage/database.h"
#include "norv-storage/error.h"

namespace norv {

struct Migration {
    std::string_view identifier;
    StorageResult<void> (*apply)(Connection&);
};

// The 24 migrations in their fixed order.
std::span<const Migration> migration_list();
// The last identifier, the target of every open.
inline constexpr std::string_view latest_migration = "v24_drop_wespeaker_voiceprints";
// Recorded by some files in place of the last one; known, never written.
inline constexpr std::string_view legacy_last_migration = "v24_legacy_voiceprints";

// Applies every migration of the list up to `target` that the file does not
// record, each in its own transaction. `before_first_pending` runs once
// before the first of them (never when none is missing): the place for the
// copy taken before migrating.
StorageResult<void> run_migrations(Connection& conn, std::string_view target,
                                   std::function<void()> before_first_pending = {});
// Empty when the file has no grdb_migrations table.
StorageResult<std::set<std::string>> read_applied_migrations(Connection& conn);
// The recorded identifiers of the list, in list order.
StorageResult<std::vector<std::string>> applied_migrations(Connection& conn);
StorageResult<bool> has_pending_migrations(Connection& conn);
// Recorded identifiers this build does not know, ascending by bytes.
StorageResult<std::vector<std::string>> unknown_applied_migrations(Connection& conn);
// applied_migrations in one read transaction of the handle.
StorageResult<std::vector<std::string>> applied_known_migrations(const Database& db);

}  // namespace norv
