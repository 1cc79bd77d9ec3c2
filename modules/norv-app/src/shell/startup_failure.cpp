/*
 * Decides what the user sees and what happens next when norv cannot start or its database is
 * damaged. A start error is a chain of texts, some carrying a storage error, and that storage
 * error selects the failure kind and so the dialog. The answer then leads to quitting, to carrying
 * on, or to a restore request followed by a restart. The restore is just requested here and takes
 * effect at the next start. Start failures and damage found while running share the same answer
 * handling and differ in what follows a refusal or a failed restore.
 */
#include "norv-app/shell/startup_failure.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <ctime>

#include "norv-app/lifecycle/restart.h"
#include "norv-app/state/localize.h"
#include "norv-app/state/status.h"
#include "norv-core/system_effects_guard.h"
#include "norv-storage/backups.h"
#include "shell/startup_answers.h"

namespace fs = std::filesystem;

namespace norv {

namespace {

// Gives an empty text if the time cannot be converted, because the buffer starts zeroed.
std::string utc_text(brund::UtcTime time) {
    const std::time_t seconds = static_cast<std::time_t>(time.seconds);
    std::tm utc{};
    char text[32] = {};
    if (gmtime_r(&seconds, &utc) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Without a shell this does nothing and returns, so callers must not rely on the process having
// ended.
void exit_with(const StartupApp& app, int code) {
    if (app.shell) app.shell->exit(code);
}

// What the dialog shown after a failed restore does: at start the program
// ends, while running it goes on.
enum class AfterFailedRestore { Quit, Continue };

// A refusal and a missing backup are handled alike: exit code 1 at start, no action while running.
// After a successful request neither case exits here, since the restart is already under way or
// the restore waits for the next start.
void on_answer(const StartupApp& app, const fs::path& backups_dir, const std::optional<Backup>& backup,
               std::function<bool()> busy, AfterFailedRestore after, bool accepted) {
    const bool at_start = after == AfterFailedRestore::Quit;
    if (!backup || !accepted) {
        if (at_start) exit_with(app, 1);
        return;
    }
    auto restored = restore_backup_and_restart(app, backups_dir, *backup, busy);
    if (restored) return;
    DialogText text{.title = localize("The norv database is damaged"),
                    .message = restored.error(),
                    .ok_label = localize(at_start ? "Quit" : "OK"),
                    .cancel_label = std::nullopt};
    // The answer's value is ignored because the dialog has a single button. If it cannot be shown,
    // display_dialog calls back at once, so a failed start still reaches the exit.
    display_dialog(app, std::move(text), [app, at_start](bool) {
        if (at_start) exit_with(app, 1);
    });
}

}  // namespace

StartError StartError::from_storage(StorageError error) {
    StartError start;
    // The text is taken first, because the error itself is moved into the same link on the next
    // line.
    std::string text = error.message();
    start.chain.push_back({std::move(text), std::move(error)});
    return start;
}

StartError StartError::message(std::string text) {
    StartError start;
    start.chain.push_back({std::move(text), std::nullopt});
    return start;
}

// New context goes to the front, so the chain runs from the outermost text to the root cause.
// Wrapping "disk full" with "open database" displays as "open database: disk full". The &&
// qualifier means the call consumes the error, so a named one needs std::move.
StartError StartError::wrapped(std::string text) && {
    chain.insert(chain.begin(), StartErrorLink{std::move(text), std::nullopt});
    return std::move(*this);
}

std::string StartError::display() const {
    std::string text;
    for (const auto& link : chain) {
        if (!text.empty()) text += ": ";
        text += link.text;
    }
    return text;
}

// Returns the outermost storage error, or null if no link has one. The pointer refers into the
// chain, so it is valid just as long as the error lives and its chain is not changed.
const StorageError* find_storage_error(const StartError& error) {
    for (const auto& link : error.chain) {
        if (link.storage) return &*link.storage;
    }
    return nullptr;
}

StartFailureKind start_failure_kind(const StartError& error) {
    const StorageError* storage = find_storage_error(error);
    if (storage == nullptr) return StartFailureKind::Other;
    if (storage->kind() == StorageError::Kind::NewerDatabase) return StartFailureKind::NewerDatabase;
    if (const auto* sqlite = storage->sqlite_error()) {
        // The primary code folds SQLite's extended codes together, so SQLITE_CORRUPT_VTAB also
        // counts as SQLITE_CORRUPT.
        const int code = sqlite->primary_code();
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return StartFailureKind::DatabaseDamaged;
    }
    return StartFailureKind::Other;
}

// Shows local time, unlike utc_text, which is used for the log. For 14:07 on the 5th, German
// prints "05." and "14:07", English prints "5" and "2:07 PM". The "-" flag that drops the leading
// zero is a glibc extension to strftime. A failed conversion gives an empty text.
std::string backup_time_text(brund::UtcTime taken, bool german) {
    const std::time_t seconds = static_cast<std::time_t>(taken.seconds);
    std::tm local{};
    char text[64] = {};
    if (localtime_r(&seconds, &local) != nullptr) {
        std::strftime(text, sizeof text, german ? "%d.%m.%Y, %H:%M" : "%b %-d, %Y at %-I:%M %p", &local);
    }
    return text;
}

// Body and cancel label are passed in as untranslated English, since they are localized here. Text
// that is already translated would be looked up a second time.
DialogText backup_offer_text(const Backup& backup, std::string_view body, std::string_view cancel_label) {
    const std::string when = backup_time_text(backup.second, ui_language_is_german());
    return {
        .title = localize("The norv database is damaged"),
        .message =
            localize(body) + "\n\n" +
            localize("norv can put back the backup from %@. Everything added or changed after that will be "
                     "missing from norv; the recordings stay in your data folder, and the damaged database "
                     "is kept there too. norv restarts for this.",
                     {when}),
        .ok_label = localize("Put backup back and restart"),
        .cancel_label = localize(cancel_label),
    };
}

DialogText startup_failure_text(const StartError& error, const fs::path& logs_dir,
                                const std::optional<Backup>& backup) {
    const StartFailureKind kind = start_failure_kind(error);
    // Damage without a restorable backup falls through to the general text at the end, because
    // there is nothing to offer.
    if (kind == StartFailureKind::DatabaseDamaged && backup) {
        return backup_offer_text(
            *backup,
            "norv cannot open the database that holds your meetings, transcripts and tasks: "
            "it is damaged. Your recordings are separate files and are not affected.",
            "Quit");
    }
    // No backup is offered here, even if the caller passes one: the data is not damaged, and a
    // newer norv can open it.
    if (kind == StartFailureKind::NewerDatabase) {
        return {.title = localize("norv could not start"),
                .message =
                    localize("Your norv data was last opened by a newer version of norv. This version "
                             "cannot open it safely and has changed nothing.\n\nInstall the current version "
                             "of norv and start it again."),
                .ok_label = localize("Quit"),
                .cancel_label = std::nullopt};
    }
    const std::string chain = error.display();
    const std::string logs = logs_dir.string();
    return {.title = localize("norv could not start"),
            .message =
                localize("norv ran into a problem while starting and has to quit:\n\n%@\n\nThe log has the "
                         "details. You find it in this folder:\n%@",
                         {chain, logs}),
            .ok_label = localize("Quit"),
            .cancel_label = std::nullopt};
}

// The counterpart of startup_failure_text for a program that keeps running, hence "Not now" in
// place of "Quit". Without a backup the dialog has one button and nothing to decide.
DialogText database_damaged_text(const std::optional<Backup>& backup) {
    constexpr std::string_view body =
        "norv found damage in the database that holds your meetings, transcripts and tasks. Some of them may "
        "be "
        "missing or may not open. Your recordings are separate files and are not affected.";
    if (backup) return backup_offer_text(*backup, body, "Not now");
    return {.title = localize("The norv database is damaged"),
            .message = localize(body) + "\n\n" +
                       localize("There is no backup norv could put back. Please tell us: Settings › Help & "
                                "community › Report a problem."),
            .ok_label = localize("OK"),
            .cancel_label = std::nullopt};
}

// The callback may run before this function returns. When effects are not allowed or there is no
// shell, the text goes to the log and stderr and the answer counts as declined, so a restore is
// not accepted on the user's behalf.
void display_dialog(const StartupApp& app, DialogText text, std::function<void(bool accepted)> answered) {
    if (auto allowed = system_effects_guard(app.env); !allowed || !app.shell) {
        const std::string_view reason =
            allowed ? std::string_view("no window shell") : message(allowed.error());
        spdlog::info("dialog not shown ({}): {}", reason, text.title);
        fmt::print(stderr, "norv: {}\n{}\n", text.title, text.message);
        // Flushed before the callback, which may end the program.
        std::fflush(stderr);
        if (answered) answered(false);
        return;
    }
    app.shell->show_dialog(std::move(text), std::move(answered));
}

// Success means the restore has been requested, not that it is done. An error text is already
// localized and can go straight into a dialog.
std::expected<void, std::string> restore_backup_and_restart(const StartupApp& app,
                                                            const fs::path& backups_dir, const Backup& backup,
                                                            const std::function<bool()>& busy) {
    // Asked before anything is written, so a refusal leaves the backup request unmade. An empty
    // busy function skips the check, which is how the start path calls it.
    if (busy && busy()) {
        return std::unexpected(
            localize("norv is recording or still processing a meeting, so it does not restart now. Nothing "
                     "was changed. "
                     "norv offers the backup again at its next start."));
    }
    // Must come before the restart: the next start acts on this request, and restarting first
    // could bring up the damaged database again.
    if (auto requested = request_restore(backups_dir, backup.first); !requested) {
        spdlog::error("the restore could not be requested: {}", requested.error().debug_text());
        return std::unexpected(
            localize_storage_error("The backup could not be put back: %@", requested.error()));
    }
    spdlog::warn("restore of the backup from {} requested — restarting", utc_text(backup.second));
    // Still a success when no restart can be started, because the request is already recorded and
    // the next start will find it.
    if (!app.quit || !request_restart(app.quit)) {
        spdlog::info("a quit is already running — the backup is put back at the next start");
    }
    return {};
}

void handle_startup_failure(const StartupApp& app, const AppFolders& folders, const StartError& error,
                            DatabaseDialogFlag& failed) {
    // Marked before the dialog, whose answer may come at once and exit the program.
    failed.mark();
    spdlog::error("norv could not start: {}", error.display());
    const fs::path backups_dir = folders.data_dir / "backups";
    std::optional<Backup> backup;
    // Backups are searched for just when the database is damaged; other failures keep an empty
    // backup and cannot lead to a restore.
    if (start_failure_kind(error) == StartFailureKind::DatabaseDamaged)
        backup = find_restorable_backup(backups_dir);
    const fs::path logs_dir = folders.data_dir / "logs";
    DialogText text = startup_failure_text(error, logs_dir, backup);
    // Everything is captured by copy, since the user may answer long after this function has
    // returned and its references are gone.
    display_dialog(app, std::move(text), [app, backups_dir, backup](bool accepted) {
        on_answer(app, backups_dir, backup, {}, AfterFailedRestore::Quit, accepted);
    });
}

namespace startup_detail {
// Passes busy on, because a running program may be recording, and a restart would interrupt that.
void answer_damage_dialog(const StartupApp& app, const fs::path& backups_dir,
                          const std::optional<Backup>& backup, std::function<bool()> busy, bool accepted) {
    on_answer(app, backups_dir, backup, std::move(busy), AfterFailedRestore::Continue, accepted);
}
}  // namespace startup_detail

}  // namespace norv
