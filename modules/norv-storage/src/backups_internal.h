// The copies of backups.h on a connection the caller holds.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "brund-support/time.h"
#include "names_internal.h"
#include "norv-storage/backups.h"

namespace norv {

// write_safety_copy's copy of the connection's main database (the
// pre-migration backup, on the writer before the handle exists).
StorageResult<std::filesystem::path> write_backup(const BackupSettings& settings, Connection& connection,
                                                  brund::UtcTime now);
// "PRAGMA quick_check" rows inside a read transaction of its own.
StorageResult<std::vector<std::string>> quick_check_rows(Connection& connection);

}  // namespace norv
