// Opening the meeting database: restore a requested backup, refuse a file
// of a newer build, set up the writer, back up before migrating, migrate,
// and start the background integrity check. The open never waits for it.
#pragma once

#include <chrono>
#include <string>

#include "norv-storage/backups.h"
#include "norv-storage/database.h"

namespace norv {

// The marker "{database}.migrating" that tells other readers an open is
// under way; it holds the start time in seconds as a decimal number.
struct MigrationMarker {
    std::string path;

    // Writes the current time, replacing an earlier marker.
    StorageResult<void> write() const;
    // Removes the marker; a failure to remove it is ignored.
    void remove() const;
};

StorageResult<Database> open_database(const std::string& path, const BackupSettings& backup_settings,
                                      std::string fts_table);
// The entry point of the application: backups in "backups" beside the
// file, stem "norv.pre", keep 2, full-text table "segments_fts".
StorageResult<Database> open_database_with_backups(const std::string& path);

// Every read-write open leaves its integrity check running on a detached
// thread that holds a copy of the handle. Waits at most `timeout` until no
// such thread of this process runs any more; false when time ran out first.
// The program calls it before it leaves main, so that no check runs while
// static objects are destroyed.
bool wait_for_integrity_checks(std::chrono::milliseconds timeout);

}  // namespace norv
