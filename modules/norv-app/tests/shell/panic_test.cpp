/*
 * Checks what a fatal error leaves behind, which takes a process of its own because it ends the
 * one it happens in. run_panicking starts the child mode panicking_start with a data folder and a
 * word for the way to fail, waits for it, and hands back exit status, log and error output. The
 * tests then look for the panic's text in these.
 */
#include "norv-app/shell/panic.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"
#include "norv-app/shell/logging.h"

namespace fs = std::filesystem;

namespace norv {
namespace {

// The child logs into the data folder argv[1]; argv[2] says how it fails.
NORV_TEST_CHILD_MODE(panicking_start) {
    // Both calls must come before the failure: the first turns an exception that leaves a thread
    // into a panic, the second gives it a log to write to.
    install_terminate_as_panic();
    logging_init(AppFolders{.data_dir = arguments.at(0), .config_dir = arguments.at(0)},
                 brund::Env::for_test({{"NO_COLOR", "1"}}));
    const std::string how = arguments.at(1);
    if (how == "main") panic("the shell could not be built");
    if (how == "unnamed") {
        // join does not return here, since the exception ends the process from the other thread.
        // Were it to return, the child would reach return 0 and the test would see status 0
        // instead of 101.
        std::thread([] { throw std::runtime_error("worker lost its file"); }).join();
    }
    if (how == "named") {
        std::thread([] {
            // Linux allows 15 characters for a thread name; this one has 14. The thrown 42 is no
            // std::exception and has no text, hence "(no message)" in the log.
            pthread_setname_np(pthread_self(), "norv-db-health");
            throw 42;
        }).join();
    }
    return 0;
}

struct PanicRun {
    // Stays -1 when the child could not be started or ended in another way than by exiting, for
    // example by a signal.
    int status = -1;
    std::string log;
    std::string errors;
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

PanicRun run_panicking(const std::string& how) {
    brund::test::TempDir dir;
    const fs::path errors = dir.path() / "stderr";
    const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    brund::SpawnOptions options;
    options.error_output = brund::Stdio::from_fd(fd);
    auto child = brund::test::start_child("panicking_start", {(dir.path() / "data").string(), how}, options);
    ::close(fd);
    PanicRun run;
    if (!child) return run;
    auto status = child->wait();
    if (status && status->kind == brund::ExitStatus::Kind::Exited) run.status = status->value;
    // Read only after the child has ended, and into strings, because the temporary folder goes
    // away when this function returns.
    run.log = read_text(dir.path() / "data" / "logs" / "norv.log");
    run.errors = read_text(errors);
    return run;
}

TEST(PanicHook, AFatalErrorOnTheMainThreadIsLoggedWithItsPlaceAndEndsWith101) {
    const PanicRun run = run_panicking("main");
    EXPECT_EQ(run.status, 101);
    EXPECT_NE(run.log.find("ERROR norv: panic in thread 'main' at "), std::string::npos) << run.log;
    // File, line and column of the call.
    EXPECT_TRUE(
        std::regex_search(run.log, std::regex(R"(panic_test\.cpp:\d+:\d+: the shell could not be built\n)")))
        << run.log;
    // The backtrace follows on its own lines.
    EXPECT_NE(run.log.find("\n   0: "), std::string::npos) << run.log;
    // The hook in force before still runs after the log's.
    EXPECT_NE(run.errors.find("norv: thread 'main' panicked at "), std::string::npos) << run.errors;
}

// An exception does not carry the place it was thrown from, so the log says "(unknown)" where a
// direct panic has file, line and column.
TEST(PanicHook, AnExceptionLeavingAThreadNamesTheThread) {
    const PanicRun unnamed = run_panicking("unnamed");
    EXPECT_EQ(unnamed.status, 101);
    EXPECT_NE(unnamed.log.find("panic in thread 'unnamed' at (unknown): worker lost its file\n"),
              std::string::npos)
        << unnamed.log;
    const PanicRun named = run_panicking("named");
    EXPECT_EQ(named.status, 101);
    EXPECT_NE(named.log.find("panic in thread 'norv-db-health' at (unknown): (no message)\n"),
              std::string::npos)
        << named.log;
}

}  // namespace
}  // namespace norv
