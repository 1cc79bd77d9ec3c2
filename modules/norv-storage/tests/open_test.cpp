/*
 * Opens real database files in temporary folders and checks what is left on disk, in the log and
 * in the returned handle. A writable open goes through a requested restore, a backup ahead of
 * pending migrations and the migrations themselves, then leaves an integrity check running on its
 * own thread. That check can rebuild the full-text index and writes the daily safety copy, so
 * tests call wait_integrity_result() before they look at the backups folder. Restoring takes two
 * steps: request_restore leaves a marker in the backups folder, and the next open acts on it.
 * Further tests cover read-only handles, the pool of idle readers, rollback, and the logger swap
 * that holds the check thread still.
 */
#include "norv-storage/open.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>

#include "backups_internal.h"
#include "brund-support/try.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "integrity_internal.h"
#include "migrations_internal.h"
#include "test_support.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
namespace sq = brund::sqlite;
using namespace std::chrono_literals;
using brund::test::names_in;
using test::mode_of;
using test::must;

// Both rows go in through one write transaction, so a failure in the second insert does not leave
// a meeting without its words. BRUND_TRY returns the error from the callback.
void add_meeting(const Database& db, const std::string& title, const std::string& words) {
    must(db.write_transaction([&](Connection& c) -> StorageResult<void> {
        BRUND_TRY(c.execute(
            "INSERT INTO meetings (title, started_at, template, created_at) VALUES (?, 0, 'general', 0)",
            title));
        // The row id is taken while the arguments are built, before this insert runs, so it still
        // names the meeting inserted just above.
        BRUND_TRY(
            c.execute("INSERT INTO transcript_segments (meeting_id, speaker_label, start_ms, end_ms, text) "
                      "VALUES (?, 'me', 0, 1, ?)",
                      c.last_insert_rowid(), words));
        return {};
    }));
}

// Expects a query whose first column is an integer, such as count(*), and runs it in a read
// transaction.
std::int64_t count(const Database& db, const std::string& sql) {
    return must(db.read_transaction([&](Connection& c) -> StorageResult<std::int64_t> {
        return BRUND_TRY(c.query_row(sql, sq::int64_column0));
    }));
}

// The order of the members matters: path and backups are built from dir, which must be initialized
// first. The data folder is only named here, so a test that places files in it before the open has
// to create it.
class OpenTest : public testing::Test {
protected:
    brund::test::TempDir dir;
    fs::path path = dir / "data" / "norv.sqlite";
    fs::path backups = dir / "data" / "backups";
};

// Neither the data folder nor the file exists yet, so the open has to create both.
TEST_F(OpenTest, NewFileInAMissingFolderIsPrivateMigratedAndNotBackedUp) {
    auto db = open_database_with_backups(path.string());
    ASSERT_TRUE(db) << db.error().message();
    // The wait comes before the checks on the folder: a copy written late by the background check
    // would otherwise go unnoticed by the last expectation.
    EXPECT_EQ(db->wait_integrity_result(), IntegrityOutcome::healthy());
    // This is the full number of migrations. Adding one changes it here and in the two later tests
    // that count the rows of grdb_migrations as 24.
    EXPECT_EQ(must(applied_known_migrations(*db)).size(), 24u);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.string() + "-wal"), 0600u);
    EXPECT_FALSE(fs::exists(path.string() + ".migrating"));
    EXPECT_TRUE(names_in(backups).empty()) << "a new file gets neither a backup nor a safety copy";
}

// The first open creates the file and gets no copy. The first round then finds an existing file
// and writes one; the second finds that copy and writes none, which leaves exactly one.
TEST_F(OpenTest, ReopeningWritesOneSafetyCopyADay) {
    { must(open_database_with_backups(path.string())).wait_integrity_result(); }
    // Waiting inside the loop finishes the check of one round before the next open, so the second
    // round can see the copy of the first.
    for (int round = 0; round < 2; ++round) {
        auto db = must(open_database_with_backups(path.string()));
        EXPECT_EQ(db.wait_integrity_result(), IntegrityOutcome::healthy());
    }
    auto names = names_in(backups);
    ASSERT_EQ(names.size(), 1u);
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(names[0].rfind("norv.auto-", 0), 0u);
    EXPECT_EQ(mode_of(backups / names[0]), 0600u);
}

// Starts from four files in the backups folder. The open adds a pre-migration copy and the check a
// safety copy, which makes six; pruning removes the copy of 20200101, which leaves five.
TEST_F(OpenTest, PendingMigrationsAreBackedUpFirstAndOldBackupsPruned) {
    fs::create_directories(backups);
    // The first two names have both the stem and the .sqlite ending of a backup. The other two
    // each break the ending, so pruning must pass them over even though they start with norv.pre-.
    for (const char* old : {"norv.pre-20200101-000000-000.sqlite", "norv.pre-20200102-000000-000.sqlite",
                            "norv.pre-zzz.sqlite.damaged", "norv.pre-20200103-000000-000.txt"}) {
        brund::test::write_file(backups / old, "x");
    }
    {
        auto c = test::open_plain(path.string());
        // Stops after the twentieth migration, so the open below finds four of the 24 still
        // pending.
        ASSERT_TRUE(run_migrations(c, "v20_screenshot_files"));
        ASSERT_TRUE(c.execute_batch(
            "INSERT INTO meetings (title, started_at, template, created_at) VALUES ('kept', 0, 't', 0)"));
    }
    auto db = must(open_database_with_backups(path.string()));
    db.wait_integrity_result();
    auto names = names_in(backups);
    // Two pre-migration copies survive (the newest old one and the new one);
    // other names are never touched.
    ASSERT_EQ(names.size(), 5u);
    // The indexes need the names in ascending order: auto sorts before pre, the new copy's date
    // after the 2020 ones, and digits before zzz. The prefix norv.auto- is 10 characters long, so
    // putting it in front of substr(10) gives back the same name only if it began that way.
    EXPECT_EQ(names[0], "norv.auto-" + names[0].substr(10));
    EXPECT_EQ(names[1], "norv.pre-20200102-000000-000.sqlite");
    EXPECT_EQ(names[2], "norv.pre-20200103-000000-000.txt");
    EXPECT_EQ(names[3].substr(0, 9), "norv.pre-");
    EXPECT_EQ(names[4], "norv.pre-zzz.sqlite.damaged");
    auto backup = test::open_plain((backups / names[3]).string());
    // Twenty rather than 24 proves that the copy was taken before the pending migrations ran.
    EXPECT_EQ(must(applied_migrations(backup)).size(), 20u) << "the backup holds the state before migrating";
    EXPECT_EQ(mode_of(backups / names[3]), 0600u);
}

// Two applied migrations that the program does not know mark the file as newer. The refusal has to
// come before anything is written, so the test compares the bytes and looks for side files as
// well.
TEST_F(OpenTest, NewerDatabaseIsRefusedUntouched) {
    fs::create_directories(path.parent_path());
    {
        auto c = test::open_plain(path.string());
        ASSERT_TRUE(run_migrations(c, "v10_custom_templates"));
        // The names go in with v30 first, while the expected message lists v25_next first: the
        // order in the message does not follow the insert statement.
        ASSERT_TRUE(c.execute_batch("INSERT INTO grdb_migrations VALUES ('v30_future'), ('v25_next')"));
    }
    // Read after the block has closed its connection, so nothing that closing writes can show up
    // as a difference later.
    const auto before = brund::test::read_file(path);
    auto db = open_database_with_backups(path.string());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), StorageError::Kind::NewerDatabase);
    EXPECT_EQ(db.error().message(),
              "the database was written by a newer norv (unknown migrations: v25_next, "
              "v30_future); update norv to open it");
    EXPECT_EQ(brund::test::read_file(path), before);
    EXPECT_FALSE(fs::exists(path.string() + "-wal")) << "never opened for writing";
    EXPECT_FALSE(fs::exists(path.string() + ".migrating"));
    EXPECT_TRUE(names_in(backups).empty());
}

TEST_F(OpenTest, BrokenFullTextIndexIsRebuilt) {
    {
        auto db = must(open_database_with_backups(path.string()));
        add_meeting(db, "Review", "budget forecast");
        add_meeting(db, "Retro", "velocity chart");
        db.wait_integrity_result();
    }
    {
        auto c = test::open_plain(path.string());
        // FTS5 keeps its index in this shadow table, where rows 1 and 10 hold the totals and the
        // structure record. Deleting the higher ids removes the index pages that the structure
        // still refers to, while the transcript rows stay intact.
        auto damaged = c.execute_batch("DELETE FROM segments_fts_data WHERE id > 10");
        ASSERT_TRUE(damaged) << damaged.error().text();
    }
    brund::test::LogCapture log;
    auto db = must(open_database_with_backups(path.string()));
    EXPECT_EQ(db.wait_integrity_result(), IntegrityOutcome::repaired());
    EXPECT_TRUE(log.contains("FTS5 index was corrupt and has been rebuilt"));
    // One hit shows that the rebuild filled the index again from the stored segments; an index
    // that was merely emptied would give 0.
    EXPECT_EQ(count(db, "SELECT count(*) FROM segments_fts WHERE segments_fts MATCH 'velocity'"), 1);
}

// One way to spoil a file, with the outcome expected of the next open. A plain function pointer is
// enough because the lambdas in the list capture nothing.
struct OpenDamageCase {
    const char* name;
    void (*damage)(const fs::path&);
    const char* open_error;  // nullptr: the open succeeds and the check reports damage
};
// GoogleTest finds this by its name and argument types and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const OpenDamageCase& c, std::ostream* os) {
    *os << c.name;
}

// Opening with in as well as out keeps the existing contents; out alone would truncate the file.
// Only the given bytes change, and the size stays the same as long as they end within the file.
void overwrite(const fs::path& p, std::size_t at, std::string_view bytes) {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class DamagedFile : public testing::TestWithParam<OpenDamageCase> {};

// Runs the whole way back from damage: fill and back up a database, spoil it, see the damage
// reported, request the restore, and open again. The last open must bring back all 300 meetings
// and keep the damaged file aside.
TEST_P(DamagedFile, IsReportedAndCanBeReplacedFromABackup) {
    brund::test::TempDir dir;
    const auto path = dir / "norv.sqlite";
    const auto backups = dir / "backups";
    {
        auto db = must(open_database_with_backups(path.string()));
        for (int i = 0; i < 300; ++i) {
            add_meeting(db, fmt::format("m{}", i), fmt::format("words of meeting {}", i));
        }
        db.wait_integrity_result();
    }
    // A backup from yesterday, then the damage.
    {
        auto c = test::open_plain(path.string());
        // Moves everything from the write-ahead log into the main file and empties the log. The
        // damage then hits a file that holds all the data, with no log left to supply good pages.
        ASSERT_TRUE(c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
        must(write_backup({backups, pre_migration_stem, 2}, c, brund::UtcTime{1'700'000'000, 0}));
    }
    GetParam().damage(path);
    // Taken before the next open, because the copy set aside by the restore is compared with
    // exactly these bytes.
    const auto damaged = brund::test::read_file(path);

    brund::test::LogCapture log;
    auto db = open_database_with_backups(path.string());
    if (GetParam().open_error) {
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().message(), GetParam().open_error);
    } else {
        ASSERT_TRUE(db) << db.error().message();
        auto outcome = db->wait_integrity_result();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, IntegrityOutcome::Kind::Damaged);
        EXPECT_TRUE(log.contains(" — latest backup: ")) << log.text();
    }
    // Assigning an error destroys the handle that the open may have returned, so this test no
    // longer holds the database when the restore replaces it.
    db = std::unexpected(StorageError::read_only());

    auto found = find_restorable_backup(backups);
    ASSERT_TRUE(found);
    // This only records the request; the file is exchanged during the open that follows.
    ASSERT_TRUE(request_restore(backups, found->first));
    auto restored = open_database_with_backups(path.string());
    ASSERT_TRUE(restored) << restored.error().message() << log.text();
    EXPECT_EQ(restored->wait_integrity_result(), IntegrityOutcome::healthy());
    EXPECT_EQ(count(*restored, "SELECT count(*) FROM meetings"), 300);
    // A marker left behind would make the next open restore again and throw away newer work.
    EXPECT_FALSE(fs::exists(backups / restore_marker_name));
    // The damaged file is kept, byte for byte, under a time-stamped name.
    bool kept = false;
    for (const auto& name : names_in(dir.path())) {
        if (name.rfind("norv.sqlite.corrupt-", 0) == 0) {
            kept = true;
            EXPECT_EQ(brund::test::read_file(dir / name), damaged);
            EXPECT_EQ(mode_of(dir / name), 0600u);
        }
    }
    EXPECT_TRUE(kept) << log.text();
}

// The header case writes 16 bytes, exactly the length of the magic string at the start of an
// SQLite file. The truncated case keeps that header, so SQLite accepts the file type and complains
// about the image instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    testing::Values(
        OpenDamageCase{"not_a_database",
                       [](const fs::path& p) { brund::test::write_file(p, std::string(8192, 'x')); },
                       "SQLite error: file is not a database"},
        OpenDamageCase{"damaged_header", [](const fs::path& p) { overwrite(p, 0, "garbage header!!"); },
                       "SQLite error: file is not a database"},
        OpenDamageCase{"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); },
                       "SQLite error: database disk image is malformed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The name rules are checked twice, once when the request is made and once when the marker is
// read, since the marker is a plain file whose contents can be anything.
TEST(RestoreRequests, RefuseNamesOutsideTheFolderOrUnlikeACopy) {
    brund::test::TempDir dir;
    const auto backups = dir / "backups";
    brund::test::write_file(backups / "norv.pre-20250101-000000-000.sqlite", "x");
    brund::test::write_file(dir / "norv.pre-20250101-000000-000.sqlite", "x");
    brund::test::write_file(backups / "notes.sqlite", "x");
    // In turn: a proper name in the wrong folder, an existing file in the right folder without a
    // backup's name, and a proper name with no file behind it.
    for (const auto& p : {dir / "norv.pre-20250101-000000-000.sqlite", backups / "notes.sqlite",
                          backups / "norv.pre-20250101-000000-001.sqlite"}) {
        auto r = request_restore(backups, p);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().message(), "no database backup available");
    }
    EXPECT_FALSE(fs::exists(backups / restore_marker_name));

    // These go straight into the marker file, past request_restore, so restore_if_requested has to
    // reject them by itself. It also removes the marker, so a refused request is not tried again
    // at each start.
    for (const char* marker :
         {"../norv.pre-20250101-000000-000.sqlite", "", "norv.pre-20250101-000000-009.sqlite"}) {
        brund::test::write_file(backups / restore_marker_name, marker);
        brund::test::LogCapture log;
        restore_if_requested(dir / "norv.sqlite", backups, brund::UtcTime{0, 0});
        EXPECT_TRUE(log.contains("was not done, the database is unchanged: no database backup available"))
            << marker;
        EXPECT_FALSE(fs::exists(backups / restore_marker_name));
    }
}

TEST(RestoreRequests, AnUnusableBackupIsSetAsideAndNotOfferedAgain) {
    brund::test::TempDir dir;
    const auto backups = dir / "backups";
    const auto path = dir / "norv.sqlite";
    must(open_database_with_backups(path.string())).wait_integrity_result();
    // The name follows the pattern of a safety copy, so it passes the name rules and only the
    // contents can give it away.
    const auto bad = backups / "norv.auto-20250101-000000-000.sqlite";
    brund::test::write_file(bad, "not sqlite at all, not sqlite at all, not sqlite at all");
    // The trailing newline is not part of the name: the log line expected below shows the name
    // without it.
    brund::test::write_file(backups / restore_marker_name, "norv.auto-20250101-000000-000.sqlite\n");
    // The integrity thread may still close the last connection (and so
    // checkpoint into the file) after the handle is gone: compare the file's
    // identity and contents, not its bytes.
    struct stat st_before {};
    ASSERT_EQ(::stat(path.c_str(), &st_before), 0);
    brund::test::LogCapture log;
    restore_if_requested(path, backups, brund::UtcTime{0, 0});
    EXPECT_TRUE(log.contains("the requested restore of norv.auto-20250101-000000-000.sqlite was not done"));
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_TRUE(fs::exists(bad.string() + ".damaged"));
    struct stat st_after {};
    ASSERT_EQ(::stat(path.c_str(), &st_after), 0);
    // Moving another file into place would give the path a new inode number, so an equal number
    // means the original is still there.
    EXPECT_EQ(st_after.st_ino, st_before.st_ino) << "the database file was replaced";
    auto ro = open_database_read_only(path.string());
    ASSERT_TRUE(ro);
    EXPECT_EQ(count(*ro, "SELECT count(*) FROM grdb_migrations"), 24);
    // The rename to .damaged takes the only copy out of the running; the single open above created
    // the database and so wrote no safety copy.
    EXPECT_FALSE(find_restorable_backup(backups));
}

TEST(DatabaseHandle, ReadOnlyHandleReadsAndRefusesWrites) {
    brund::test::TempDir dir;
    const auto path = dir / "norv.sqlite";
    // A read-only open does not create a file, so a writable one has to make it first.
    must(open_database_with_backups(path.string())).wait_integrity_result();
    auto ro = open_database_read_only(path.string());
    ASSERT_TRUE(ro);
    EXPECT_EQ(ro->idle_reader_count(), 1u);
    EXPECT_EQ(count(*ro, "SELECT count(*) FROM grdb_migrations"), 24);
    EXPECT_EQ(ro->idle_reader_count(), 1u) << "the read used the connection the open made";
    bool ran = false;
    // The flag shows that the refusal comes before the callback runs, not from a statement inside
    // it.
    auto w = ro->write_transaction([&](Connection&) -> StorageResult<void> {
        ran = true;
        return {};
    });
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "attempt to write a readonly database");
    EXPECT_FALSE(ran);
    EXPECT_FALSE(ro->wait_integrity_result()) << "no check on a read-only handle, and no wait";
    auto missing = open_database_read_only((dir / "none.sqlite").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "Read-only open failed: no database at " + (dir / "none.sqlite").string());
}

// Each level of nest holds its read transaction open while the next one starts, so nest(6) has six
// readers in use at once. When they unwind, five go back to the pool and the sixth is not kept.
TEST(DatabaseHandle, KeepsAtMostFiveIdleReaders) {
    brund::test::TempDir dir;
    auto db = must(open_database_with_backups((dir / "norv.sqlite").string()));
    db.wait_integrity_result();
    // A std::function, because the lambda calls itself through this variable.
    std::function<StorageResult<int>(int)> nest = [&](int depth) -> StorageResult<int> {
        if (depth == 0) return 0;
        return db.read_transaction([&](Connection&) { return nest(depth - 1); });
    };
    ASSERT_TRUE(nest(6));
    EXPECT_EQ(db.idle_reader_count(), 5u);
}

// The insert succeeds and the callback then returns an error, so the row is gone only if the
// returned error alone triggers the rollback.
TEST(DatabaseHandle, FailedWriteRollsBackAndFreesTheWriter) {
    brund::test::TempDir dir;
    auto db = must(open_database_with_backups((dir / "norv.sqlite").string()));
    db.wait_integrity_result();
    auto failed = db.write_transaction([](Connection& c) -> StorageResult<void> {
        BRUND_TRY(c.execute(
            "INSERT INTO meetings (title, started_at, template, created_at) VALUES ('x', 0, 't', 0)"));
        return std::unexpected(StorageError::database("stop"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "stop");
    // A second write gets through only if the failed one gave the writer back.
    add_meeting(db, "y", "z");
    EXPECT_EQ(count(db, "SELECT count(*) FROM meetings WHERE title = 'x'"), 0);
    EXPECT_EQ(count(db, "SELECT count(*) FROM meetings"), 1);
}

TEST(MigrationMarker, AFailedWriteNamesItsFile) {
    brund::test::TempDir dir;
    const std::string path = (dir / "missing" / "norv.sqlite.migrating").string();
    // The folder named missing is never created, so creating the file fails with ENOENT, which is
    // error 2.
    auto written = MigrationMarker{path}.write();
    ASSERT_FALSE(written);
    // The user's text stays the system's; the step and the file are for logs.
    EXPECT_EQ(written.error().message(), "I/O error: No such file or directory (os error 2)");
    ASSERT_TRUE(written.error().io_error());
    // The prefix ends in a dot after the marker's path: the file being created has a longer name
    // than the marker itself, and the test leaves the rest of it open.
    EXPECT_TRUE(written.error().io_error()->context.starts_with("create " + path + "."))
        << written.error().debug_text();
}

// Linux lists each thread of the process as a folder here, with its name in comm. With the error
// code a folder that cannot be read yields an empty loop, and a thread that ends during the walk
// just fails its getline; both count as not found.
bool a_thread_is_named(const std::string& name) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

// While it lives, the default logger holds the thread that logs a line
// starting with `prefix` until release(); the earlier logger comes back when
// it goes.
class HeldLogLine {
public:
    // The earlier logger is saved in the initializer list, before the body replaces the default
    // one.
    explicit HeldLogLine(std::string prefix)
        : sink_(std::make_shared<Sink>(std::move(prefix))), earlier_(spdlog::default_logger()) {
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("held", sink_));
    }
    // Releasing comes first, since a thread still held in the sink would otherwise wait for good.
    ~HeldLogLine() {
        release();
        spdlog::set_default_logger(earlier_);
    }
    // A copy would release the thread and put back the earlier logger a second time, at the wrong
    // moment.
    HeldLogLine(const HeldLogLine&) = delete;
    HeldLogLine& operator=(const HeldLogLine&) = delete;

    // Returns false if the limit passes first. The reached flag stays set, so a call made after
    // the line was logged returns at once.
    bool wait_reached(std::chrono::seconds limit) {
        std::unique_lock lock(sink_->mutex);
        return sink_->changed.wait_for(lock, limit, [&] { return sink_->reached; });
    }
    void release() {
        {
            // Setting the flag under the lock keeps the change from falling between the sink's
            // test of it and its going to sleep, where the notification would be lost.
            std::lock_guard lock(sink_->mutex);
            sink_->released = true;
        }
        sink_->changed.notify_all();
    }

private:
    // The null mutex turns off the lock that base_sink holds around sink_it_. With a real one, the
    // held thread would keep it while waiting, and other threads that log would block too.
    struct Sink : spdlog::sinks::base_sink<spdlog::details::null_mutex> {
        explicit Sink(std::string p) : prefix(std::move(p)) {}
        void sink_it_(const spdlog::details::log_msg& message) override {
            if (!std::string_view(message.payload.data(), message.payload.size()).starts_with(prefix)) return;
            // Waiting gives up this lock, which lets wait_reached and release get in. One
            // condition variable serves both directions, hence notify_all and a predicate on each
            // side.
            std::unique_lock lock(mutex);
            reached = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        void flush_() override {}

        const std::string prefix;
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false;   // guarded by mutex
        bool released = false;  // guarded by mutex
    };
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> earlier_;
};

TEST(IntegrityThreads, AreNamedAndAwaitedBeforeLeaving) {
    brund::test::TempDir dir;
    const auto path = (dir / "norv.sqlite").string();
    // Creates the file, because only the check of a file that already exists writes a safety copy.
    must(open_database_with_backups(path)).wait_integrity_result();
    // Having the result does not mean that the thread has ended, so this lets the first check
    // finish before the logger is swapped.
    EXPECT_TRUE(wait_for_integrity_checks(5s));
    // The check of a file that was there writes its safety copy and says so
    // last: held in that line, the check is still running.
    HeldLogLine held("database safety copy written: ");
    auto db = must(open_database_with_backups(path));
    ASSERT_TRUE(held.wait_reached(20s)) << "the check wrote no safety copy";
    EXPECT_EQ(db.integrity_status().kind, IntegrityStatus::Kind::Running);
    // The held check cannot end, so the short wait must run out and return false.
    EXPECT_FALSE(wait_for_integrity_checks(50ms));
    // Linux keeps 15 characters of a thread name, and this string is exactly that long.
    EXPECT_TRUE(a_thread_is_named("norv-db-integri"));
    held.release();
    EXPECT_TRUE(wait_for_integrity_checks(10s));
    EXPECT_EQ(db.integrity_status().kind, IntegrityStatus::Kind::Done);
}

}  // namespace
}  // namespace norv
