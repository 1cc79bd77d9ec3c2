// Locks held by other processes: the kernel must drop them when the holder
// dies, however it dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "brund-support/lock_file.h"
#include "norv-test/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using brund::LockFile;

// A child that takes the lock, reports on a pipe and then waits to be ended.
// Returns its pid once it holds the lock.
pid_t spawn_holder(const std::filesystem::path& path, bool exit_after = false) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        auto lock = LockFile::try_acquire(path);
        char answer = lock && lock->has_value() ? 'y' : 'n';
        (void)::write(fds[1], &answer, 1);
        if (exit_after) {
            ::usleep(200'000);
            ::_exit(0);  // no destructors: the kernel alone releases
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(fds[1]);
    char answer = 0;
    ssize_t n = ::read(fds[0], &answer, 1);
    ::close(fds[0]);
    if (n != 1 || answer != 'y') {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    return pid;
}

TEST(LockFileProcesses, AKilledHolderReleasesTheLock) {
    norv::test::TempDir dir;
    auto path = dir / "runtime.oslock";
    pid_t holder = spawn_holder(path);
    ASSERT_GT(holder, 0);

    auto busy = LockFile::try_acquire(path);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(busy->has_value());
    auto timed_out = LockFile::acquire(path, 50ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, brund::LockError::Kind::timed_out);

    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);

    auto free = LockFile::try_acquire(path);
    ASSERT_TRUE(free);
    EXPECT_TRUE(free->has_value());
}

TEST(LockFileProcesses, AWaiterGetsTheLockWhenTheHolderExits) {
    norv::test::TempDir dir;
    auto path = dir / "startup.oslock";
    pid_t holder = spawn_holder(path, /*exit_after=*/true);
    ASSERT_GT(holder, 0);

    auto lock = LockFile::acquire(path, 10s, {.poll_interval = 50ms});
    int status = 0;
    ::waitpid(holder, &status, 0);
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_TRUE(WIFEXITED(status));
}

}  // namespace
