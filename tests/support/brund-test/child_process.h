// Test children: the test program started again as a helper process.
//
// A test file names a child mode with NORV_TEST_CHILD_MODE; start_child runs this same program
// (/proc/self/exe) again with NORV_TEST_CHILD_MODE=<name> in its environment, and the tests' main
// (test_main.cpp) then runs that mode instead of the tests and exits with its result. A child is a
// fresh process: no library code runs after a fork of a parent that may have threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-support/spawn.h"

namespace brund::test {

// A child mode's body: the child's arguments (argv[1] on) in, its exit code out. An exception that
// leaves it is printed to stderr and ends the child with code 1.
using ChildModeBody = int (*)(const std::vector<std::string>& arguments);

// Registers `body` under `name`, during static initialisation; a name used twice aborts the program.
bool register_child_mode(std::string_view name, ChildModeBody body);

// NORV_TEST_CHILD_MODE(holder) { ... return 0; } defines the mode "holder"; the body sees
// `arguments`. Put it at namespace scope in a test file.
#define NORV_TEST_CHILD_MODE(name)                                                     \
    static int norv_test_child_mode_##name(const std::vector<std::string>& arguments); \
    [[maybe_unused]] static const bool norv_test_child_mode_registered_##name =        \
        ::brund::test::register_child_mode(#name, &norv_test_child_mode_##name);       \
    static int norv_test_child_mode_##name([[maybe_unused]] const std::vector<std::string>& arguments)

// The environment variable that names the mode.
inline constexpr std::string_view child_mode_variable = "NORV_TEST_CHILD_MODE";

// Starts this test program in child mode `mode` with `arguments`. `options` gives the child's
// stdio, working folder, death signal and process group; its program and arguments are replaced.
// The child's environment is options.environment, or this process's when that is empty (so the
// child shares the test's folders), and the mode variable on top.
std::expected<brund::Child, brund::SpawnError> start_child(std::string_view mode,
                                                           std::vector<std::string> arguments = {},
                                                           brund::SpawnOptions options = {});

// Runs child mode `mode` to its end, as start_child starts it. Nothing when it exited with code 0,
// else what went wrong: "child mode holder exited with code 3", "could not start …".
std::expected<void, std::string> run_child(std::string_view mode, std::vector<std::string> arguments = {},
                                           brund::SpawnOptions options = {});

// While it lives, this process is the child subreaper: what a test's children leave behind when they
// end is handed to it (not to init, which may never reap it), so group_is_gone can reap it.
class OrphanCatcher {
public:
    OrphanCatcher();
    ~OrphanCatcher();
    OrphanCatcher(const OrphanCatcher&) = delete;
    OrphanCatcher& operator=(const OrphanCatcher&) = delete;
};

// Whether process group `group` is empty (kill(-group, 0) fails with ESRCH) before `limit`, reaping
// those of its members that are this process's children, as they end. Checks every 10 ms. Only
// once the leader's Child has reaped it, as this would reap it too.
bool group_is_gone(pid_t group, std::chrono::milliseconds limit);

// For the tests' main: the exit code of the child mode the environment names, run now (the
// variable is removed first, so the mode's own children start clean); nullopt when this process
// is not a test child. An unknown mode ends with code 2.
std::optional<int> run_child_mode(int argc, char** argv);

}  // namespace brund::test
