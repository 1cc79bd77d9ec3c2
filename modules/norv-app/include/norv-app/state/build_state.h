// Building the application state at start: the folders, the settings, the
// secret store and the meeting database with its recovery of meetings a
// killed run left in processing.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "brund-support/env.h"
#include "norv-app/lifecycle/data_guard.h"
#include "norv-app/state/app_state.h"
#include "norv-storage/database.h"
#include "norv-storage/error.h"

namespace norv {

// Why the state could not be built. `storage` is set when the meeting
// database failed to open, so the start can tell a damaged or newer
// database from any other failure.
struct AppStateError {
    std::string text;
    std::optional<StorageError> storage;
};

// What the state gets from the opened database and the folders beside it.
struct DataServices {
    Database db;
    std::filesystem::path recordings_root;  // absolute
    std::shared_ptr<SecretStore> secrets;
    // Absent when the suite's container folder could not be prepared.
    std::optional<std::filesystem::path> suite_container;
    std::shared_ptr<ModelStore> model_store;
};

// The reason given to meetings a killed run left in processing (localized).
inline constexpr std::string_view interrupted_processing_reason =
    "norv ended while this meeting was being processed. Retry to continue.";

// Opens norv.sqlite of the data folder once the data-folder guard cleared
// this start, gives meetings left in processing their reason and marks them
// failed (both logged, never fatal), prepares the suite container (logged
// when it cannot be) and makes the speech model store, which refuses
// downloads outside a normal run. Only the guard and the open can fail.
std::expected<DataServices, AppStateError> db_open_recover(
    const brund::Env& env, const AppFolders& folders, RunVariant variant,
    const DataGuardClearance& clearance = data_guard_clearance());

// Creates the data, configuration, recordings, models, logs and
// calendar-cache folders, reads settings.json with repair (the interface
// language goes to the localizer before anything is localized), opens the
// data services and builds the state from `options` (executor, folders, run
// variant, events, desktop and quit as the caller gives them; the rest is
// filled here unless given).
std::expected<std::shared_ptr<AppState>, AppStateError> build_app_state(
    brund::Env env, AppStateOptions options, const DataGuardClearance& clearance = data_guard_clearance());

}  // namespace norv
