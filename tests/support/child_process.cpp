/*
 * Lets a test program run itself again as a child that does one registered job. Bodies are entered
 * in a table by name; start_child runs the same executable with the name in an environment
 * variable, and run_child_mode, in the new process, looks it up and returns the body's result.
 * Each process fills its own table, so registration must come before run_child_mode. The rest
 * collects orphaned descendants and waits for a process group to empty.
 */
#include "brund-test/child_process.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <thread>

namespace brund::test {

namespace {

// Built on first use, so a registration made during static initialisation finds it ready whatever
// the order of the source files.
std::map<std::string, ChildModeBody, std::less<>>& modes() {
    static std::map<std::string, ChildModeBody, std::less<>> registered;
    return registered;
}

}  // namespace

bool register_child_mode(std::string_view name, ChildModeBody body) {
    if (!modes().emplace(std::string(name), body).second) {
        std::fprintf(stderr, "child mode %.*s is defined twice\n", static_cast<int>(name.size()),
                     name.data());
        std::abort();
    }
    return true;
}

std::expected<brund::Child, brund::SpawnError> start_child(std::string_view mode,
                                                           std::vector<std::string> arguments,
                                                           brund::SpawnOptions options) {
    options.program = "/proc/self/exe";
    options.lookup = brund::ProgramLookup::Exact;
    options.arguments = std::move(arguments);
    if (options.environment.empty()) options.environment = brund::current_environment();
    // An inherited entry would leave two values for one name. The test for '=' spares longer names
    // that merely begin the same.
    std::erase_if(options.environment, [](const std::string& entry) {
        return entry.starts_with(child_mode_variable) && entry.size() > child_mode_variable.size() &&
               entry[child_mode_variable.size()] == '=';
    });
    options.environment.push_back(std::string(child_mode_variable) + "=" + std::string(mode));
    return brund::spawn(options);
}

std::expected<void, std::string> run_child(std::string_view mode, std::vector<std::string> arguments,
                                           brund::SpawnOptions options) {
    auto child = start_child(mode, std::move(arguments), std::move(options));
    if (!child) return std::unexpected(child.error().message());
    const std::string name = "child mode " + std::string(mode);
    auto status = child->wait();
    if (!status) return std::unexpected("could not wait for " + name + ": " + status.error().message());
    if (!status->success()) return std::unexpected(name + " " + status->text());
    return {};
}

std::optional<int> run_child_mode(int argc, char** argv) {
    const std::string variable(child_mode_variable);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied before the unset, as getenv points into the environment. With the variable gone,
    // programs the body starts don't take the mode for theirs.
    const std::string mode = value;
    ::unsetenv(variable.c_str());

    auto found = modes().find(mode);
    if (found == modes().end()) {
        std::fprintf(stderr, "no child mode %s in this test program\n", mode.c_str());
        return 2;
    }
    std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        return found->second(arguments);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child mode %s: %s\n", mode.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "child mode %s: an exception\n", mode.c_str());
    }
    return 1;
}

// Orphaned descendants now become children of this process, so group_is_gone can reap them.
OrphanCatcher::OrphanCatcher() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

OrphanCatcher::~OrphanCatcher() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

bool group_is_gone(pid_t group, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // An unreaped zombie still counts as a group member, so kill would keep finding the group.
        while (::waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        // Signal 0 only probes; EPERM means that processes remain.
        if (::kill(-group, 0) != 0 && errno == ESRCH) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace brund::test
