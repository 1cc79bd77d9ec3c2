/*
 * Checks that a recording folder's lock has one holder at a time, even between two holders in the
 * same process, and that it is free again after release. A lock held elsewhere is reported in two
 * ways: acquire fails with EWOULDBLOCK, while try_acquire succeeds with an empty optional. A
 * folder that cannot be opened is an error from both.
 */
#include "norv-audio/recording_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"
#include "file_tree.h"

namespace norv {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;
using brund::test::write_file;

TEST(RecordingLock, TwoHoldersInOneProcessExcludeEachOtherUntilReleased) {
    TempDir dir;
    const fs::path folder = dir / "rec";
    fs::create_directories(folder);

    auto first = RecordingLock::acquire(folder);
    ASSERT_TRUE(first) << first.error().log_text();
    EXPECT_TRUE(first->held());

    auto probe = RecordingLock::try_acquire(folder);
    ASSERT_TRUE(probe) << probe.error().log_text();
    EXPECT_FALSE(probe->has_value());
    auto second = RecordingLock::acquire(folder);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, EWOULDBLOCK);

    // Moving the lock keeps it held; releasing the moved-to one frees it.
    RecordingLock moved = std::move(*first);
    EXPECT_FALSE(RecordingLock::acquire(folder));
    moved.release();
    EXPECT_FALSE(moved.held());
    // The new lock stays in probe, so the folder is listed below while it is locked.
    probe = RecordingLock::try_acquire(folder);
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->has_value());

    // The lock lives on the folder itself: nothing is added to it.
    EXPECT_EQ(norv::test::file_tree(folder), std::vector<std::string>{});
}

TEST(RecordingLock, LocksOfDifferentFoldersAreIndependent) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    auto a = RecordingLock::acquire(dir / "a");
    ASSERT_TRUE(a);
    // The first lock is still in scope here, so this would fail if one lock covered both folders.
    auto b = RecordingLock::acquire(dir / "b");
    EXPECT_TRUE(b);
}

TEST(RecordingLock, AFolderThatCannotBeOpenedIsAnError) {
    TempDir dir;
    write_file(dir / "file", "x");
    struct Case {
        fs::path folder;
        int code;
    };
    // The second path exists but is a plain file, and the lock needs a directory: hence ENOTDIR
    // rather than ENOENT.
    for (const Case& c : std::vector<Case>{{dir / "missing", ENOENT}, {dir / "file", ENOTDIR}}) {
        auto lock = RecordingLock::try_acquire(c.folder);
        ASSERT_FALSE(lock) << c.folder;
        EXPECT_EQ(lock.error().code, c.code) << c.folder;
        auto acquired = RecordingLock::acquire(c.folder);
        ASSERT_FALSE(acquired) << c.folder;
        EXPECT_EQ(acquired.error().code, c.code) << c.folder;
    }
}

}  // namespace
}  // namespace norv
