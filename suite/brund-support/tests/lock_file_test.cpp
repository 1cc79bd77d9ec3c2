/*
 * Exercises a lock backed by a file, with each test working in its own temporary folder. Two opens
 * of the same path compete even inside one process, so a single test can play both holder and
 * rival. The tests follow the lock through taking, moving, waiting and releasing, and check what
 * happens to the file itself: its content, its mode, its parent folders and its removal.
 */
#include "brund-support/lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "brund-test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brund::LockError;
using brund::LockFile;
using brund::test::read_file;
using brund::test::TempDir;
using brund::test::write_file;

// The result has two layers: the outer one tells whether the attempt worked, the inner one whether
// the lock was obtained. A lock won here is released when the probe goes out of scope, so asking
// does not keep it. An I/O error also counts as not free.
bool lock_is_free(const fs::path& path) {
    auto probe = LockFile::try_acquire(path);
    return probe && probe->has_value();
}

TEST(LockFile, TwoOpensInOneProcessExcludeEachOther) {
    TempDir dir;
    fs::path path = dir / "core.oslock";
    auto first = LockFile::try_acquire(path);
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(first->has_value());

    auto second = LockFile::try_acquire(path);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());

    first->reset();  // the destructor releases
    EXPECT_TRUE(lock_is_free(path));
}

TEST(LockFile, ReleaseAndMoveHandOverTheLock) {
    TempDir dir;
    fs::path path = dir / "store.lock";
    auto taken = LockFile::acquire(path, 0ms);
    ASSERT_TRUE(taken);
    LockFile moved = std::move(*taken);
    // Ownership passes to the new object, so there is one release to make. If the old object still
    // released, the probe below would find the lock free.
    EXPECT_FALSE(taken->held());
    taken->release();  // a moved-from lock releases nothing
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(lock_is_free(path));
    moved.release();
    EXPECT_FALSE(moved.held());
    EXPECT_TRUE(lock_is_free(path));
}

TEST(LockFile, KeepsTheFileAndItsContent) {
    TempDir dir;
    fs::path path = dir / "runtime.oslock";
    write_file(path, "pid 42");
    {
        // Opening an existing file must not truncate it, and releasing the lock must not delete
        // it.
        auto lock = LockFile::acquire(path, 0ms);
        ASSERT_TRUE(lock);
    }
    EXPECT_EQ(read_file(path), "pid 42");
}

TEST(LockFile, TimesOutWhileAnotherHolderKeepsIt) {
    TempDir dir;
    fs::path path = dir / "catalog.oslock";
    auto holder = LockFile::acquire(path, 0ms);
    ASSERT_TRUE(holder);

    auto start = std::chrono::steady_clock::now();
    // The wait must last at least the full 120 ms. The upper bound of 2 s is loose, so that a slow
    // machine does not fail the test.
    auto waiting = LockFile::acquire(path, 120ms, {.poll_interval = 10ms});
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().kind, LockError::Kind::TimedOut);
    EXPECT_EQ(waiting.error().message(), "lock timeout: catalog.oslock");
    EXPECT_GE(waited, 120ms);
    EXPECT_LT(waited, 2s);

    // A zero timeout still makes one attempt: it succeeds on a free lock, as for the holder above,
    // and times out at once on a taken one.
    auto zero = LockFile::acquire(path, 0ms);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().kind, LockError::Kind::TimedOut);
}

TEST(LockFile, WaitsUntilTheHolderLetsGo) {
    TempDir dir;
    fs::path path = dir / "changebus.oslock";
    auto holder = LockFile::acquire(path, 0ms);
    ASSERT_TRUE(holder);
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        holder->release();
    });
    auto waiting = LockFile::acquire(path, 5s);
    // The join comes before the assertion because a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the process. It also orders the other
    // thread's use of the holder before its destruction.
    releaser.join();
    ASSERT_TRUE(waiting) << waiting.error().message();
    EXPECT_TRUE(waiting->held());
}

TEST(LockFile, AMissingFolderIsAnIoErrorUnlessCreated) {
    TempDir dir;
    fs::path path = dir / "runtime" / "apps" / "x.launch.oslock";
    // Neither parent folder exists yet. The failure is reported as an I/O error with ENOENT, not
    // as a timeout, although a waiting time was given.
    auto missing = LockFile::acquire(path, 30ms, {.poll_interval = 10ms});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, LockError::Kind::Io);
    EXPECT_EQ(missing.error().io.code, ENOENT);
    EXPECT_EQ(missing.error().io.context, "open lock file " + path.string());

    auto created = LockFile::acquire(path, 0ms, {.create_parent = true});
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_TRUE(fs::exists(path));
}

TEST(LockFile, OwnerOnlyTightensTheFile) {
    TempDir dir;
    fs::path fresh = dir / "startup.oslock";
    fs::path loose = dir / "model.oslock";
    write_file(loose, "");
    ASSERT_EQ(::chmod(loose.c_str(), 0644), 0);
    // The first path does not exist yet and the second starts as 0644. Both must end as 0600, so
    // the mode has to be applied to existing files as well as new ones.
    for (const fs::path& path : {fresh, loose}) {
        auto lock = LockFile::try_acquire(path, {.access = brund::FileAccess::OwnerOnly});
        ASSERT_TRUE(lock && lock->has_value()) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits, leaving the permission and special bits.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    }
}

TEST(LockFile, ARemovedLockFileDoesNotBlockTheNextHolder) {
    TempDir dir;
    fs::path path = dir / "core.oslock";
    auto old_holder = LockFile::acquire(path, 0ms);
    ASSERT_TRUE(old_holder);
    // Removing the name leaves the old holder's open file, and its lock, alive. The newcomer
    // creates and locks a different file under the same name, so two holders exist at once until
    // the old one ends.
    fs::remove(path);
    auto newcomer = LockFile::acquire(path, 0ms);
    ASSERT_TRUE(newcomer) << newcomer.error().message();
    EXPECT_FALSE(lock_is_free(path));
}

}  // namespace
