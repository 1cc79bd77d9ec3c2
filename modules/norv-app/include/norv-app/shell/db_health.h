// The database health watch: the meeting database checks itself in the
// background after opening; a thread of its own waits for that one result
// and, when it found damage, offers the newest usable backup. The program
// runs on unless the user chooses the restore.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "norv-app/shell/startup_failure.h"
#include "norv-storage/database.h"

namespace norv {

class AppState;

// Waits for the integrity result of `db` (no polling, once); on damage
// shows database_damaged_text with the backup found in data_dir/backups.
// `busy` tells whether a recording or a processing runs.
void watch_database_health(const StartupApp& app, const Database& db, const std::filesystem::path& data_dir,
                           const std::function<bool()>& busy);

// Starts "norv-db-health" with a reference to the state and returns; a
// thread that cannot start is logged ("the database health watch did not
// start: {}") and the program runs on without it.
void start_database_health_watch(const StartupApp& app, const std::shared_ptr<AppState>& state);

// Whether the state records a recording or a meeting being processed.
bool recording_or_processing(const AppState& state);

}  // namespace norv
