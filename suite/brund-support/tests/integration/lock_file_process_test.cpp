// Locks held by other processes: the kernel must drop them when the holder
// dies, however it dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "brund-support/lock_file.h"
#include "brund-support/spawn.h"
#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using brund::ExitStatus;
using brund::LockFile;

// Takes the lock at arguments[0], answers 'y' or 'n' on stdout and then
// waits to be ended, or with "exit_after" ends by itself soon.
NORV_TEST_CHILD_MODE(lock_holder) {
    auto lock = LockFile::try_acquire(arguments.at(0));
    char answer = lock && lock->has_value() ? 'y' : 'n';
    (void)::write(1, &answer, 1);
    if (arguments.size() > 1 && arguments[1] == "exit_after") {
        ::usleep(200'000);
        ::_exit(0);  // no destructors: the kernel alone releases
    }
    for (;;) {
        ::pause();
    }
}

// A child that holds the lock, once it holds it.
std::optional<brund::Child> spawn_holder(const std::filesystem::path& path, bool exit_after = false) {
    std::vector<std::string> arguments{path.string()};
    if (exit_after) arguments.push_back("exit_after");
    auto child = brund::test::start_child("lock_holder", arguments, {.output = brund::Stdio::pipe()});
    if (!child) {
        ADD_FAILURE() << child.error().message();
        return std::nullopt;
    }
    char answer = 0;
    ssize_t n = ::read(child->output().get(), &answer, 1);
    if (n != 1 || answer != 'y') {
        return std::nullopt;  // the Child kills and reaps it
    }
    return std::move(*child);
}

TEST(LockFileProcesses, AKilledHolderReleasesTheLock) {
    brund::test::TempDir dir;
    auto path = dir / "runtime.oslock";
    auto holder = spawn_holder(path);
    ASSERT_TRUE(holder);

    auto busy = LockFile::try_acquire(path);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(busy->has_value());
    auto timed_out = LockFile::acquire(path, 50ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, brund::LockError::Kind::TimedOut);

    ASSERT_TRUE(holder->kill(SIGKILL));
    ASSERT_EQ(holder->wait(), ExitStatus::killed_by(SIGKILL));

    auto free = LockFile::try_acquire(path);
    ASSERT_TRUE(free);
    EXPECT_TRUE(free->has_value());
}

TEST(LockFileProcesses, AWaiterGetsTheLockWhenTheHolderExits) {
    brund::test::TempDir dir;
    auto path = dir / "startup.oslock";
    auto holder = spawn_holder(path, /*exit_after=*/true);
    ASSERT_TRUE(holder);

    auto lock = LockFile::acquire(path, 10s, {.poll_interval = 50ms});
    auto status = holder->wait();
    ASSERT_TRUE(lock) << lock.error().message();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(status->kind, ExitStatus::Kind::Exited);
}

}  // namespace
