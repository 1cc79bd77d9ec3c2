/*
 * Checks what norv tells the user, and what it does next, when its database cannot be opened at
 * start or turns out damaged while it runs. StartFailureFolder makes a real database in a
 * temporary folder, spoils it and turns the failed open into a StartError. FailureApp supplies a
 * fake shell that records dialogs and the exit code instead of showing and quitting. A test hands
 * the error or the open database to the code under test, answers the recorded dialog, and then
 * looks at the exit code, the restore marker and the log. A backup has to be copied before the
 * damage is done, since it is a copy of the database as it is at that moment.
 */
#include "norv-app/shell/startup_failure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <fstream>

#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "fake_shell.h"
#include "norv-app/shell/db_health.h"
#include "norv-app/state/quit.h"
#include "norv-storage/open.h"

namespace fs = std::filesystem;

namespace norv {
namespace {

using namespace std::chrono_literals;

// 3 February 2026, 14:05 UTC; the tests read times in UTC.
constexpr brund::UtcTime backup_taken{1770127500, 0};
// Spells the same instant as backup_taken, down to the milliseconds. The file itself is copied
// during the test, so a dialog or log line that shows 14:05 on 3 February got the time from this
// name.
constexpr const char* backup_name = "norv.pre-20260203-140500-000.sqlite";

// The C library rereads TZ only at tzset. The setting holds for the whole process and is not
// undone, so the tests that compare formatted times call this first.
void use_utc() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

// A data folder with a database, made by the program's own open, and what
// the tests do to it.
class StartFailureFolder {
public:
    StartFailureFolder() : folders{dir.path() / "data", dir.path() / "config"} {
        fs::create_directories(folders.data_dir);
        {
            // The inner block closes the database before the wait below, so the tests start with a
            // file that no connection of theirs holds open. EXPECT is used because a gtest ASSERT
            // cannot stand in a constructor.
            auto db = open_database_with_backups(database().string());
            EXPECT_TRUE(db.has_value());
        }
        // The integrity check runs in the background; without the wait a test could overwrite the
        // file while it is still being read.
        EXPECT_TRUE(wait_for_integrity_checks(10s));
    }
    fs::path database() const { return folders.data_dir / "norv.sqlite"; }
    fs::path backups() const { return folders.data_dir / "backups"; }

    // Copies the database in its present state, so call it before damage(), or the backup is as
    // broken as the original.
    void keep_backup() {
        fs::create_directories(backups());
        fs::copy_file(database(), backups() / backup_name, fs::copy_options::overwrite_existing);
    }
    // The side files go first, so that SQLite finds no leftover log to apply to the new content.
    // The 8192 letters that replace the database have no SQLite header, so the next open must
    // fail.
    void damage() {
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(database().string() + suffix);
        std::ofstream(database(), std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
    }
    // Adds a migration this program does not know, which is how the open recognizes data from a
    // newer version. It goes through SQLite directly, leaving the rest of the database intact. A
    // failing ASSERT here leaves only this helper; the calling test goes on.
    void write_as_newer_version() {
        sqlite3* c = nullptr;
        ASSERT_EQ(sqlite3_open(database().c_str(), &c), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(c, "INSERT INTO grdb_migrations VALUES ('v99_from_the_future')", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(c);
    }
    // Opens the database again and expects that to fail. Should it open after all, the test is
    // marked as failed and gets a plain message, so the caller still has an error to work with.
    // The wrapping puts its own text in front of the storage error.
    StartError open_error() const {
        auto db = open_database_with_backups(database().string());
        EXPECT_FALSE(db.has_value());
        if (db) return StartError::message("it opened");
        return StartError::from_storage(db.error()).wrapped("the meeting database could not be opened");
    }

    // Must stay declared before folders: members are initialized in this order, and the paths in
    // folders are built from this directory.
    brund::test::TempDir dir;
    AppFolders folders;
};

// The shell and the quit state are declared before app because app is built from both. The tests
// keep using the same shell to answer dialogs and to read the exit code.
struct FailureApp {
    std::shared_ptr<test::FakeShell> shell = std::make_shared<test::FakeShell>();
    std::shared_ptr<QuitState> quit_state = std::make_shared<QuitState>();
    StartupApp app;

    explicit FailureApp(brund::Env::Variables variables = {})
        : app{brund::Env::for_test(std::move(variables)), shell,
              make_quit_app(brund::Env::for_test(), quit_state, {})} {
        // A quit already runs, so a restart request starts no thread here.
        quit_state->begin_quitting();
    }
    ~FailureApp() { shell->release(); }
    // A copy would share the shell, and its destructor would call release on it a second time.
    FailureApp(const FailureApp&) = delete;
    FailureApp& operator=(const FailureApp&) = delete;
};

// One folder yields both errors in turn. The newer version comes first, and the damage then
// overwrites the file together with the unknown migration, so the second open fails for the other
// reason. A backup is offered only for damage; newer data is intact and needs a newer program, so
// that dialog has just "Quit".
TEST(StartFailureText, EachKindOfDatabaseTroubleGetsItsText) {
    use_utc();
    StartFailureFolder folder;
    folder.keep_backup();
    folder.write_as_newer_version();
    const StartError newer = folder.open_error();
    EXPECT_EQ(start_failure_kind(newer), StartFailureKind::NewerDatabase);
    EXPECT_EQ(
        startup_failure_text(newer, "/logs", std::nullopt),
        (DialogText{"norv could not start",
                    "Your norv data was last opened by a newer version of norv. This version cannot open it "
                    "safely and has changed nothing.\n\nInstall the current version of norv and start it "
                    "again.",
                    "Quit", std::nullopt}));

    folder.damage();
    const StartError damaged = folder.open_error();
    ASSERT_EQ(start_failure_kind(damaged), StartFailureKind::DatabaseDamaged) << damaged.display();
    const Backup backup{folder.backups() / backup_name, backup_taken};
    EXPECT_EQ(
        startup_failure_text(damaged, "/logs", backup),
        (DialogText{"The norv database is damaged",
                    "norv cannot open the database that holds your meetings, transcripts and tasks: it is "
                    "damaged. Your recordings are separate files and are not affected.\n\nnorv can put back "
                    "the backup from Feb 3, 2026 at 2:05 PM. Everything added or changed after that will be "
                    "missing from norv; the recordings stay in your data folder, and the damaged database is "
                    "kept there too. norv restarts for this.",
                    "Put backup back and restart", "Quit"}));
    // Damage without a backup, and anything else, show the chain and the log folder.
    const auto generic = startup_failure_text(damaged, "/data/logs", std::nullopt);
    EXPECT_EQ(generic.title, "norv could not start");
    EXPECT_EQ(generic.message, "norv ran into a problem while starting and has to quit:\n\n" +
                                   damaged.display() +
                                   "\n\nThe log has the details. You find it in this folder:\n/data/logs");
    // rfind with position 0 matches only at the very start, so this checks the prefix without
    // fixing SQLite's own wording after it.
    EXPECT_EQ(damaged.display().rfind("the meeting database could not be opened: ", 0), 0u);
    EXPECT_EQ(generic.cancel_label, std::nullopt);
    EXPECT_EQ(start_failure_kind(StartError::message("no tray")), StartFailureKind::Other);
}

TEST(StartFailureText, BackupTimesReadInTheInterfaceLanguage) {
    use_utc();
    EXPECT_EQ(backup_time_text(backup_taken, true), "03.02.2026, 14:05");
    EXPECT_EQ(backup_time_text(backup_taken, false), "Feb 3, 2026 at 2:05 PM");
    // 14:05 less 14 hours is 00:05, which the twelve-hour clock has to write as 12:05 AM and not
    // 0:05.
    EXPECT_EQ(backup_time_text({backup_taken.seconds - 14 * 3600, 0}, false), "Feb 3, 2026 at 12:05 AM");
}

// Declining must change nothing on disk. No marker may be left, and opening once more must still
// fail, because an open that found a restore request would put the backup back and succeed.
TEST(StartFailure, QuitEndsWithOneAndLeavesTheDamagedDatabaseAlone) {
    StartFailureFolder folder;
    folder.keep_backup();
    folder.damage();
    FailureApp failure;
    DatabaseDialogFlag failed;
    handle_startup_failure(failure.app, folder.folders, folder.open_error(), failed);
    EXPECT_TRUE(failed.is_set());
    ASSERT_EQ(failure.shell->dialogs().size(), 1u);
    EXPECT_EQ(failure.shell->dialogs()[0].text.cancel_label, "Quit");
    failure.shell->answer(false);
    EXPECT_EQ(failure.shell->exit_code, 1);
    EXPECT_FALSE(fs::exists(folder.backups() / restore_marker_name));
    EXPECT_FALSE(open_database_with_backups(folder.database().string()).has_value())
        << "nothing was put back";
}

// Accepting only records the request; the backup is put back by the next open of the database.
// That is why the same call that failed before the dialog succeeds at the end of this test.
TEST(StartFailure, AcceptingTheBackupPutsItBackAtTheNextOpen) {
    StartFailureFolder folder;
    folder.keep_backup();
    folder.damage();
    FailureApp failure;
    DatabaseDialogFlag failed;
    brund::test::LogCapture log;
    handle_startup_failure(failure.app, folder.folders, folder.open_error(), failed);
    failure.shell->answer(true);
    // No exit code is set on this path, since the restart ends the program. In this test the quit
    // that already runs takes that place, and the log says so.
    EXPECT_EQ(failure.shell->exit_code, std::nullopt) << "the restart takes over";
    EXPECT_TRUE(
        log.contains("[warning] restore of the backup from 2026-02-03T14:05:00Z requested — restarting"))
        << log.text();
    EXPECT_TRUE(log.contains("a quit is already running — the backup is put back at the next start"));
    EXPECT_TRUE(open_database_with_backups(folder.database().string()).has_value());
    // The open started a new background check, which must finish before the temporary folder is
    // deleted.
    EXPECT_TRUE(wait_for_integrity_checks(10s));
}

TEST(StartFailure, ARestoreThatCannotBeRequestedIsShownAndThenEndsWithOne) {
    StartFailureFolder folder;
    folder.keep_backup();
    folder.damage();
    FailureApp failure;
    DatabaseDialogFlag failed;
    // The backup is looked up here, when the dialog is built, and again when the user accepts.
    // Removing the file in between makes the second step fail.
    handle_startup_failure(failure.app, folder.folders, folder.open_error(), failed);
    // The offered backup goes before the user accepts it.
    fs::remove(folder.backups() / backup_name);
    failure.shell->answer(true);
    ASSERT_EQ(failure.shell->dialogs().size(), 2u);
    const DialogText refused = failure.shell->dialogs()[1].text;
    EXPECT_EQ(refused.title, "The norv database is damaged");
    EXPECT_EQ(refused.message.rfind("The backup could not be put back: ", 0), 0u) << refused.message;
    EXPECT_EQ(refused.ok_label, "Quit");
    EXPECT_EQ(refused.cancel_label, std::nullopt);
    // The exit waits for the answer to the second dialog; ending sooner would take the explanation
    // off the screen unread.
    EXPECT_EQ(failure.shell->exit_code, std::nullopt) << "the message comes first";
    failure.shell->answer(true);
    EXPECT_EQ(failure.shell->exit_code, 1);
}

// With BRUND_HERMETIC set to 1 the dialog text goes to standard error as "norv: ", the title, a
// line break and the message. There is no answer to wait for, so the exit code is set before the
// call returns.
TEST(StartFailure, ARunThatMayNotShowDialogsPrintsTheTextAndEndsWithOne) {
    StartFailureFolder folder;
    folder.write_as_newer_version();
    FailureApp failure(brund::Env::Variables{{"BRUND_HERMETIC", "1"}});
    DatabaseDialogFlag failed;
    testing::internal::CaptureStderr();
    handle_startup_failure(failure.app, folder.folders, folder.open_error(), failed);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        printed,
        "norv: norv could not start\nYour norv data was last opened by a newer version of norv. This version "
        "cannot open it safely and has changed nothing.\n\nInstall the current version of norv and start it "
        "again.\n");
    EXPECT_TRUE(failure.shell->dialogs().empty());
    EXPECT_EQ(failure.shell->exit_code, 1);
}

TEST(StartFailure, ABusyProgramDoesNotRestoreAndSaysSo) {
    StartFailureFolder folder;
    folder.keep_backup();
    FailureApp failure;
    // The last argument asks whether norv is busy. It is consulted before the marker is written,
    // so the refusal can truthfully say that nothing was changed.
    auto restored = restore_backup_and_restart(
        failure.app, folder.backups(), {folder.backups() / backup_name, backup_taken}, [] { return true; });
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(
        restored.error(),
        "norv is recording or still processing a meeting, so it does not restart now. Nothing was changed. "
        "norv offers the backup again at its next start.");
    EXPECT_FALSE(fs::exists(folder.backups() / restore_marker_name));
    // A backup outside the folder is refused with the database's reason.
    auto outside =
        restore_backup_and_restart(failure.app, folder.backups(), {folder.database(), backup_taken});
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error().rfind("The backup could not be put back: ", 0), 0u) << outside.error();
}

TEST(DatabaseHealthWatch, DamageFoundWhileRunningWithoutBackupOffersOnlyOk) {
    StartFailureFolder folder;
    auto db = open_database_with_backups(folder.database().string());
    ASSERT_TRUE(db.has_value());
    // The real check has to deliver its healthy result first, or it could arrive later and replace
    // the damage published below.
    db->wait_integrity_result();
    // The open writes a safety copy of a healthy database; none is left.
    fs::remove_all(folder.backups());
    db->publish_integrity_status(
        {IntegrityStatus::Kind::Done,
         IntegrityOutcome::damaged("*** in database main *** Page 3 is never used")});
    FailureApp failure;
    watch_database_health(failure.app, *db, folder.folders.data_dir, {});
    // The published status is already final, so the dialog is there as soon as the watch call
    // returns.
    ASSERT_EQ(failure.shell->dialogs().size(), 1u);
    const DialogText text = failure.shell->dialogs()[0].text;
    EXPECT_EQ(text.ok_label, "OK");
    EXPECT_EQ(text.cancel_label, std::nullopt);
    EXPECT_NE(text.message.find("There is no backup norv could put back."), std::string::npos);
    failure.shell->answer(true);
    EXPECT_EQ(failure.shell->exit_code, std::nullopt) << "the program runs on";
}

TEST(DatabaseHealthWatch, AHealthyResultShowsNothingAndDamageWithABackupOffersIt) {
    StartFailureFolder folder;
    folder.keep_backup();
    auto db = open_database_with_backups(folder.database().string());
    ASSERT_TRUE(db.has_value());
    FailureApp failure;
    watch_database_health(failure.app, *db, folder.folders.data_dir, {});
    EXPECT_TRUE(failure.shell->dialogs().empty());

    db->publish_integrity_status({IntegrityStatus::Kind::Done, IntegrityOutcome::damaged("broken")});
    watch_database_health(failure.app, *db, folder.folders.data_dir, [] { return true; });
    ASSERT_EQ(failure.shell->dialogs().size(), 1u);
    // The program is already running at this point, so declining just closes the dialog, unlike
    // the "Quit" offered at start.
    EXPECT_EQ(failure.shell->dialogs()[0].text.cancel_label, "Not now");
    // Accepted while a recording runs: the busy message, one "OK", nothing changed.
    failure.shell->answer(true);
    ASSERT_EQ(failure.shell->dialogs().size(), 2u);
    EXPECT_EQ(failure.shell->dialogs()[1].text.ok_label, "OK");
    EXPECT_EQ(failure.shell->dialogs()[1].text.message.rfind("norv is recording or still processing", 0), 0u);
    // Whichever way the busy message is closed, norv runs on and no restore is left waiting for
    // the next start.
    failure.shell->answer(false);
    EXPECT_EQ(failure.shell->exit_code, std::nullopt);
    EXPECT_FALSE(fs::exists(folder.backups() / restore_marker_name));
}

}  // namespace
}  // namespace norv
