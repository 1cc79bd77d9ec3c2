// When norv cannot start (the meeting database does not open, the tray
// cannot be made) or its database turns out damaged while it runs: one
// message dialog that ends the program, or puts back a backup and restarts
// when the user accepts one. Nothing is deleted without that choice.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brund-support/env.h"
#include "brund-support/time.h"
#include "norv-app/lifecycle/quit.h"
#include "norv-app/shell/shell_port.h"
#include "norv-core/folders.h"
#include "norv-core/second_start.h"
#include "norv-storage/error.h"

namespace norv {

// A start error with its chain of causes, outermost first; a link may carry
// the meeting database's error it came from.
struct StartErrorLink {
    std::string text;
    std::optional<StorageError> storage;
};
struct StartError {
    std::vector<StartErrorLink> chain;

    static StartError from_storage(StorageError error);
    static StartError message(std::string text);
    // This error as the cause of `text`.
    StartError wrapped(std::string text) &&;
    // Each link after the one before, separated by ": ".
    std::string display() const;
};

// The first meeting-database error of the chain, outermost first.
const StorageError* find_storage_error(const StartError& error);

enum class StartFailureKind { DatabaseDamaged, NewerDatabase, Other };
// Damaged: an SQLite failure with the primary code SQLITE_CORRUPT or
// SQLITE_NOTADB; newer: data written by a newer version.
StartFailureKind start_failure_kind(const StartError& error);

// A usable backup: its file and when it was taken.
using Backup = std::pair<std::filesystem::path, brund::UtcTime>;

// The backup time in the local time zone, German or English form.
std::string backup_time_text(brund::UtcTime taken, bool german);

DialogText backup_offer_text(const Backup& backup, std::string_view body, std::string_view cancel_label);
DialogText startup_failure_text(const StartError& error, const std::filesystem::path& logs_dir,
                                const std::optional<Backup>& backup);
DialogText database_damaged_text(const std::optional<Backup>& backup);

// The application handle the dialogs and the restore work with.
struct StartupApp {
    brund::Env env;
    std::shared_ptr<ShellPort> shell;
    // The quit the restart goes through.
    QuitApp quit;
    // Set when a start failure was handled; the process's flag, which a
    // second start reads.
    DatabaseDialogFlag* start_failed = &database_dialog_shown();
};

// Shows `text` unless the run may not touch the desktop: then logs "dialog
// not shown ({}): {}", writes "norv: {title}\n{message}\n" to standard error
// and answers as if declined.
void display_dialog(const StartupApp& app, DialogText text, std::function<void(bool accepted)> answered);

// Marks the backup to be put back at the next open and restarts; the
// localized message for the user when `busy` says a recording or a
// processing runs, or the restore cannot be requested.
std::expected<void, std::string> restore_backup_and_restart(const StartupApp& app,
                                                            const std::filesystem::path& backups_dir,
                                                            const Backup& backup,
                                                            const std::function<bool()>& busy = {});

// The setup step's failure path: sets `failed`, logs "norv could not start:
// {}", shows the text and returns at once; the answer later exits with 1 or
// restores and restarts.
void handle_startup_failure(const StartupApp& app, const AppFolders& folders, const StartError& error,
                            DatabaseDialogFlag& failed = database_dialog_shown());

// Set once a start failure was handled; never cleared.
inline bool startup_failed() {
    return database_dialog_shown().is_set();
}

}  // namespace norv
