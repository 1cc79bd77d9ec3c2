/*
 * Covers the storage folder and the layers of locking above it. The folder is picked from
 * environment variables and made private; os_lock_try takes a lock file, locked_write runs a body
 * while holding one, and core_write adds a SQLite transaction inside that. The tests pin down what
 * a caller gets when a layer fails: an error value, no partial write, and a lock file that is free
 * again. Real files, threads and a second SQLite connection are used, so some checks depend on
 * elapsed time.
 */
#include "brund-graph/container.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "brund-graph/store.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"
#include "store_internal.h"

namespace brund::graph {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using namespace std::chrono_literals;

// Uses lstat so that a symbolic link is reported itself and not its target. The mask drops the
// file type and keeps the permission bits together with setuid, setgid and sticky. A failed lstat
// leaves the zeroed struct, so the result is 0 and the comparisons in these tests fail.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// BRUND_CONTAINER_DIR wins and is used as given, even when relative, with no "brund" appended. The
// fallbacks add their own subfolder.
TEST(ContainerDir, EnvironmentDecides) {
    EXPECT_EQ(container_dir(Env::for_test({{"BRUND_CONTAINER_DIR", "rel/box"}, {"XDG_DATA_HOME", "/data/x"}}))
                  .value(),
              fs::path("rel/box"));
    {
        auto env = Env::for_test({{"BRUND_CONTAINER_DIR", ""}, {"XDG_DATA_HOME", "/data/x"}});
        EXPECT_EQ(container_dir(env).value(), fs::path("/data/x/brund"));
        // The comparison ignores doubled and trailing slashes, so differently spelled paths to the
        // default folder still match.
        EXPECT_TRUE(container_is_default(env, "/data/x//brund/"));
    }
    {
        // A relative XDG_DATA_HOME is passed over in favour of HOME, unlike the relative
        // BRUND_CONTAINER_DIR accepted above.
        auto env =
            Env::for_test({{"BRUND_CONTAINER_DIR", ""}, {"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}});
        EXPECT_EQ(container_dir(env).value(), fs::path("/home/u/.local/share/brund"));
    }
    auto env = Env::for_test({{"BRUND_CONTAINER_DIR", ""}});
    EXPECT_EQ(container_dir(env).error().kind(), GraphErrorKind::ContainerUnavailable);
    // With no base folder to derive a default from, no path counts as the default, however typical
    // it looks.
    EXPECT_FALSE(container_is_default(env, "/home/u/.local/share/brund"));
}

TEST(ContainerPrepare, TightensOncePerProcessAndLeavesLinksAlone) {
    TempDir dir;
    fs::path c = dir / "box";
    fs::create_directories(c);
    chmod(c.c_str(), 0755);
    brund::test::write_file(c / "core.sqlite", "x");
    chmod((c / "core.sqlite").c_str(), 0644);
    brund::test::write_file(dir / "outside", "x");
    chmod((dir / "outside").c_str(), 0644);
    // If the permission pass followed this link, the file outside the container would change from
    // 0644 to 0600.
    fs::create_symlink(dir / "outside", c / "link");

    ASSERT_TRUE(container_prepare(Env::for_test(), c));
    EXPECT_EQ(mode_of(c), 0700u);
    EXPECT_EQ(mode_of(c / "core.sqlite"), 0600u);
    EXPECT_EQ(mode_of(dir / "outside"), 0644u);

    // Loosening the file again shows whether the second call repeats the work. It does not: the
    // mode stays 0644, so files are not re-tightened on later calls for this folder within the
    // process.
    chmod((c / "core.sqlite").c_str(), 0644);
    ASSERT_TRUE(container_prepare(Env::for_test(), c));
    EXPECT_EQ(mode_of(c / "core.sqlite"), 0644u);
}

TEST(ContainerPrepare, CreatesTheFolderPrivateAndRefusesAFile) {
    TempDir dir;
    // Neither "a" nor "b" exists yet, so missing parents have to be created too.
    ASSERT_TRUE(container_prepare(Env::for_test(), dir / "a" / "b"));
    EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
    brund::test::write_file(dir / "file", "");
    auto r = container_prepare(Env::for_test(), dir / "file");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), GraphErrorKind::Io);
}

TEST(LockedWrite, TimeoutZeroMakesOneAttempt) {
    TempDir dir;
    MigrationLock lock{lock_file_path(dir.path(), "core"), std::nullopt};
    int runs = 0;
    auto body = [&]() -> std::expected<int, GraphError> { return ++runs; };
    EXPECT_EQ(locked_write(lock, 0s, body).value(), 1);

    // Holding the lock from the same process is enough to block locked_write, because the lock
    // belongs to the open file description and not to the process.
    auto held = os_lock_try(*lock.writer_lock);
    ASSERT_TRUE(held && std::holds_alternative<OsLock>(*held));
    auto start = std::chrono::steady_clock::now();
    auto r = locked_write(lock, 0s, body);
    // The bound of 15 ms leaves no room for a wait and a second attempt.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "lock timeout: core.oslock");
    // The count is still 1 from the first call, so the body does not run unless the lock was
    // obtained.
    EXPECT_EQ(runs, 1);
}

TEST(LockedWrite, WithoutWriterLockIsRefused) {
    auto r = locked_write(MigrationLock{}, 1s, []() -> std::expected<void, GraphError> { return {}; });
    EXPECT_EQ(r.error().message(), "store unavailable: MigrationLock: no writer lock configured");
}

TEST(LockedWrite, UnopenableLockFileIsAnIoErrorNotATimeout) {
    TempDir dir;
    brund::test::write_file(dir / "plain", "");
    // The parent of this path is a regular file, so opening the lock file can never succeed.
    // Reporting a timeout would suggest that waiting longer might help.
    MigrationLock lock{dir / "plain" / "core.oslock", std::nullopt};
    auto r = locked_write(lock, 50ms, []() -> std::expected<void, GraphError> { return {}; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), GraphErrorKind::Io);
}

TEST(OsLockTry, AReplacedLockFileIsNotAcquiredButTheNewOneIs) {
    TempDir dir;
    fs::path path = dir / "x.oslock";
    auto first = os_lock_try(path);
    ASSERT_TRUE(std::holds_alternative<OsLock>(*first));
    // A second open file description of the same file is refused while held.
    EXPECT_TRUE(std::holds_alternative<LockNotAcquired>(*os_lock_try(path)));
    // The lock follows the open file, not its path. After the removal the next attempt creates a
    // new file and locks that, while the first lock is still held on the old one. Deleting a lock
    // file in use therefore allows two holders at once.
    fs::remove(path);
    auto second = os_lock_try(path);
    EXPECT_TRUE(std::holds_alternative<OsLock>(*second));
}

TEST(LockedWrite, TwoThreadsTakeTurns) {
    TempDir dir;
    MigrationLock lock{lock_file_path(dir.path(), "core"), std::nullopt};
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    // The 30 ms sleep keeps a thread inside long enough for the other to run into it. If both were
    // admitted, the second would find the counter above zero and record an overlap. The 2 s
    // timeout easily covers one such wait.
    auto body = [&]() -> std::expected<void, GraphError> {
        if (inside.fetch_add(1) != 0) overlap++;
        std::this_thread::sleep_for(30ms);
        inside--;
        return {};
    };
    std::thread a([&] { EXPECT_TRUE(locked_write(lock, 2s, body)); });
    std::thread b([&] { EXPECT_TRUE(locked_write(lock, 2s, body)); });
    a.join();
    b.join();
    EXPECT_EQ(overlap.load(), 0);
}

TEST(CoreWrite, BusyStoreIsTriedFiveTimesUnderTheLockFile) {
    TempDir dir;
    auto store = CoreStore::open(Env::for_test(), dir.path()).value();
    // Another connection holds SQLite's write lock without the lock file.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store.path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        auto guard = store.connection->lock().value();
        // Cuts SQLite's own waiting to 1 ms, so that the time measured below comes from the pauses
        // between attempts. The inner block ends the guard's hold on the connection before
        // core_write needs it.
        sqlite3_busy_timeout(guard.db().raw(), 1);
    }
    int runs = 0;
    auto start = std::chrono::steady_clock::now();
    auto r = core_write(store, 1s, [&](auto& db) -> std::expected<void, GraphError> {
        ++runs;
        return db.execute_batch("INSERT INTO meta(key, value) VALUES ('k', 'v')");
    });
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), GraphErrorKind::Sqlite);
    EXPECT_TRUE(r.error().is_busy());
    EXPECT_EQ(runs, 0);  // BEGIN IMMEDIATE itself was busy each time
    // Five waits of about 1 ms could not add up to 250 ms, so core_write must pause between
    // attempts. Staying below 1 s shows that it gave up by count and not by reaching its timeout.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 1s);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

TEST(CoreWrite, AFailingStatementLeavesNothingAndFreesTheLock) {
    TempDir dir;
    auto store = CoreStore::open(Env::for_test(), dir.path()).value();
    auto r = core_write(store, 1s, [&](auto& db) -> std::expected<void, GraphError> {
        // This insert succeeds by itself. Only the rollback caused by the failing statement after
        // it keeps the row out of the table.
        BRUND_TRY(db.execute_batch("INSERT INTO meta(key, value) VALUES ('half', 'v')"));
        return db.execute_batch("INSERT INTO no_such_table VALUES (1)");
    });
    ASSERT_FALSE(r);
    // A timeout of zero succeeds only if the failed write has already released the lock file.
    auto again = core_write(store, 0s, [&](auto& db) -> std::expected<int, GraphError> {
        auto s = db.prepare("SELECT count(*) FROM meta WHERE key = 'half'").value();
        (void)s.step();
        return sqlite3_column_int(s.raw(), 0);
    });
    EXPECT_EQ(again.value(), 0);
}

TEST(StoreConnection, AnExceptionInsideAWritePoisonsTheHandle) {
    TempDir dir;
    brund::test::EnvLog log;
    auto store = CoreStore::open(log.env, dir.path()).value();
    // The exception is thrown after a successful insert, with the transaction open. It must not
    // escape core_write, and the handle is refused from then on because its state can no longer be
    // relied on.
    auto thrown = core_write(store, 1s, [&](auto& db) -> std::expected<void, GraphError> {
        BRUND_TRY(db.execute_batch("INSERT INTO meta(key, value) VALUES ('half', 'v')"));
        throw std::runtime_error("disk on fire");
    });
    ASSERT_FALSE(thrown) << "the exception is answered as an error value";
    EXPECT_EQ(thrown.error().message(), "store unavailable: core connection poisoned");
    EXPECT_EQ(log.count("store connection poisoned by an exception: disk on fire"), 1);
    // The refusal lasts: a later direct lock on the same handle gets the same error.
    auto r = store.connection->lock();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "store unavailable: core connection poisoned");
    // The lock file was released while unwinding.
    MigrationLock lock = store.lock;
    EXPECT_TRUE(locked_write(lock, 0s, []() -> std::expected<void, GraphError> { return {}; }));
    // A new handle works, and the write was rolled back.
    auto reopened = CoreStore::open(Env::for_test(), dir.path()).value();
    // Poisoning belongs to the handle, not to the database file, so opening the store again is the
    // way to recover.
    auto half = core_write(reopened, 0s, [&](auto& db) -> std::expected<int, GraphError> {
        auto s = db.prepare("SELECT count(*) FROM meta WHERE key = 'half'").value();
        (void)s.step();
        return sqlite3_column_int(s.raw(), 0);
    });
    EXPECT_EQ(half.value(), 0);
}

}  // namespace
}  // namespace brund::graph
