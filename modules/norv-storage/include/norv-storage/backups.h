// Whole-file copies of the meeting database in the "backups" folder beside
// it, and putting one back at the next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brund-support/time.h"
#include "norv-storage/database.h"
#include "norv-storage/error.h"

namespace norv {

struct BackupSettings {
    std::filesystem::path folder;  // created on demand
    std::string stem;              // "norv.pre" or "norv.auto"
    std::uint64_t keep = 2;        // copies of this stem that survive a prune
};

inline constexpr const char* pre_migration_stem = "norv.pre";
inline constexpr const char* safety_copy_stem = "norv.auto";
inline constexpr const char* restore_marker_name = "restore-requested";

// folder / "{stem}-{%Y%m%d-%H%M%S-%3f}.sqlite"
std::filesystem::path backup_file_name(const BackupSettings& settings, brund::UtcTime now);
// Copies of the settings' stem, oldest first by name; empty when the folder
// cannot be read.
std::vector<std::filesystem::path> list_backups(const BackupSettings& settings);
// Deletes the copies of the stem beyond the newest `keep` by name, except
// that a copy that reads back as a database stays while fewer than `keep`
// such copies are newer: one that does not read never takes a good one's
// place. Also deletes leftovers of interrupted copies of the stem that
// nobody has written to for an hour. Failures are logged.
void prune_old_backups(const BackupSettings& settings);
// Online copy of the database into a new temporary file beside the target
// (created 0600, its name starting with a dot), flushed and then renamed
// into place; then prune. A failed copy removes its temporary file and
// leaves any file of the target's name as it was. The writer is held under
// its lock for the whole copy, else a pooled reader inside a read
// transaction.
StorageResult<std::filesystem::path> write_safety_copy(const BackupSettings& settings, const Database& db,
                                                       brund::UtcTime now);
// No copy when the newest readable copy of the stem is younger than
// `minimum_age`; copies that do not read back as a database count as absent.
StorageResult<std::optional<std::filesystem::path>> write_safety_copy_if_due(
    const BackupSettings& settings, const Database& db, brund::UtcTime now, std::chrono::seconds minimum_age);
// The time in a "norv.pre-…" or "norv.auto-…" copy's name.
std::optional<brund::UtcTime> backup_time_from_name(const std::filesystem::path& path);

// ---- restore ------------------------------------------------------------------

bool is_restorable_backup(const std::filesystem::path& folder, std::string_view name);
// Leaves the marker naming `backup` for the next start; NoBackupAvailable
// when the backup does not lie in `folder` or is not named like a copy.
StorageResult<void> request_restore(const std::filesystem::path& folder, const std::filesystem::path& backup);
// With a marker: checks the named backup on a working copy and moves it in
// place, the current files kept under ".corrupt-{time}" names. Everything
// is logged; never fails to the caller. Call before opening the database.
void restore_if_requested(const std::filesystem::path& database, const std::filesystem::path& folder,
                          brund::UtcTime now);
// The newest copy of either stem that opens and records a known migration.
std::optional<std::pair<std::filesystem::path, brund::UtcTime>> find_restorable_backup(
    const std::filesystem::path& folder);
// "PRAGMA quick_check" rows on a read connection of the handle.
StorageResult<std::vector<std::string>> run_quick_check(const Database& db);
void remove_database_files(const std::filesystem::path& path);

}  // namespace norv
