// The background check of the database file and its full-text index, run
// on the thread "norv-db-integrity" after every read-write open.
#pragma once

#include <string>

#include "names_internal.h"
#include "norv-storage/backups.h"
#include "norv-storage/database.h"

namespace norv {

// Publishes Done with its pending outcome (empty unless set) when it goes,
// however the task ends, and so wakes every waiter.
class IntegrityPublisher {
public:
    explicit IntegrityPublisher(Database db) : db_(std::move(db)) {}
    IntegrityPublisher(IntegrityPublisher&& other) noexcept
        : db_(std::move(other.db_)),
          pending_(std::move(other.pending_)),
          armed_(std::exchange(other.armed_, false)) {}
    IntegrityPublisher(const IntegrityPublisher&) = delete;
    IntegrityPublisher& operator=(const IntegrityPublisher&) = delete;
    ~IntegrityPublisher();

    const Database& database() const { return db_; }
    void set_pending(IntegrityOutcome outcome) { pending_ = std::move(outcome); }

private:
    Database db_;
    std::optional<IntegrityOutcome> pending_;
    bool armed_ = true;
};

struct IntegrityTask {
    std::string fts_table;           // "segments_fts"
    BackupSettings backup_settings;  // the pre-migration policy; its folder holds the safety copies too
    bool file_existed = false;       // the file was there before this open
    IntegrityPublisher publisher;
};

// True when a table (not a view or index) of that name exists.
StorageResult<bool> table_exists(const Database& db, const std::string& name);
// One write transaction running `command` as a batch.
StorageResult<void> check_fts_index(const Database& db, const std::string& command);
// One write transaction running both commands; either failing rolls back.
StorageResult<void> rebuild_fts_index(const Database& db, const std::string& first,
                                      const std::string& second);

StorageResult<IntegrityOutcome> quick_check_and_repair(const std::string& fts_table, const Database& db);
void check_integrity(IntegrityTask task);
void integrity_check_thread(IntegrityTask task);

}  // namespace norv
