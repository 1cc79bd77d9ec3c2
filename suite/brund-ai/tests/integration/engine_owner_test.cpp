// The engine owner as the runtime starts it: this test program in owner
// mode, its standard input a pipe whose write end the test holds.
#include "brund-ai/engine_owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <sstream>

#include "brund-support/fd_io.h"
#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"
#include "engine_processes.h"

using namespace std::chrono_literals;

// "--engine-owner ENGINE ARGS...", as the runtime's command line hands it on.
NORV_TEST_CHILD_MODE(engine_owner) {
    // 64 and 2 differ from the 0 and 1 the tests expect, so a wrongly built command line cannot
    // pass for a result of the owner.
    if (arguments.empty() || arguments[0] != "--engine-owner") return 64;
    if (arguments.size() < 2) return 2;
    // No return follows: the call ends the process itself, with the exit code the tests check.
    // Whatever comes after the engine's path is passed on to the engine.
    brund::ai::run_engine_owner(brund::Env::from_process(), arguments[1],
                                std::vector<std::string>(arguments.begin() + 2, arguments.end()));
}

namespace {

using brund::Child;
using brund::ExitStatus;
using brund::SpawnOptions;
using brund::Stdio;
using brund::ai::test::children_of;
using brund::ai::test::ends_within;
using brund::ai::test::only_child;
using brund::test::read_file;
using brund::test::TempDir;

// The caller chooses the input because it is the owner's lifeline. Both outputs are pipes so that
// a test can check that they stay empty. A failed start throws, as an ASSERT cannot be used in a
// function that returns a value.
Child start_owner(std::vector<std::string> engine, Stdio input, std::vector<std::string> environment = {}) {
    std::vector<std::string> arguments = {"--engine-owner"};
    arguments.insert(arguments.end(), engine.begin(), engine.end());
    SpawnOptions options;
    options.input = input;
    options.output = Stdio::pipe();
    options.error_output = Stdio::pipe();
    options.environment = std::move(environment);
    auto owner = brund::test::start_child("engine_owner", std::move(arguments), std::move(options));
    if (!owner) throw std::runtime_error(owner.error().message());
    return std::move(*owner);
}

// Reads to end of file, which comes once the last holder of the write end has closed it. Call it
// after the owner has ended, or it blocks.
std::string rest_of(brund::UniqueFd& fd) {
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

// EngineExits and NullInput need no action while the owner runs; the other two are carried out by
// the test through the lifeline.
enum class Ending { EngineExits, CloseLifeline, WriteOneByte, NullInput };

struct EndingCase {
    const char* label;
    std::vector<std::string> engine;
    Ending ending;
};

void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.label;
}

class OwnerEnding : public testing::TestWithParam<EndingCase> {};

TEST_P(OwnerEnding, LeavesNoEngineAndExitsZeroWithoutOutput) {
    const EndingCase& c = GetParam();
    Child owner = start_owner(c.engine, c.ending == Ending::NullInput ? Stdio::null() : Stdio::pipe());
    // Taken before the ending is brought about, since the owner has no child to ask for
    // afterwards. It may be -1 when the owner ends quickly, so only the two lifeline cases insist
    // on it.
    const pid_t engine = only_child(owner.pid(), 2s);
    if (c.ending == Ending::CloseLifeline) {
        ASSERT_GT(engine, 0);
        owner.input().reset();
    } else if (c.ending == Ending::WriteOneByte) {
        ASSERT_GT(engine, 0);
        // Input that was never expected counts as an end of the lifeline too, although the pipe
        // stays open.
        ASSERT_EQ(::write(owner.input().get(), "x", 1), 1);
    }
    auto status = owner.wait_for(10s);
    // Two layers: the outer one fails if waiting failed, the inner one is empty if the owner still
    // runs after 10 seconds.
    ASSERT_TRUE(status && *status) << "the owner still runs";
    // The engine's own ending is not passed on: exit code 3 and SIGKILL both give 0.
    EXPECT_EQ(**status, ExitStatus::exited_with(0));
    if (engine > 0) {
        EXPECT_TRUE(ends_within(engine, 1s));
    }
    EXPECT_EQ(rest_of(owner.output()), "");
    EXPECT_EQ(rest_of(owner.error_output()), "");
}

// The 0.2 seconds give only_child time to see the engine. The sleeps of 60 seconds outlast the 10
// seconds of waiting, so those cases pass only if the owner ends the engine.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerEnding,
    testing::Values(
        EndingCase{"engine exits with 3", {"/bin/sh", "-c", "sleep 0.2; exit 3"}, Ending::EngineExits},
        EndingCase{
            "engine killed by a signal", {"/bin/sh", "-c", "sleep 0.2; kill -9 $$"}, Ending::EngineExits},
        EndingCase{"lifeline closed", {"/bin/sleep", "60"}, Ending::CloseLifeline},
        EndingCase{"one byte written", {"/bin/sleep", "60"}, Ending::WriteOneByte},
        EndingCase{"input at end of file", {"/bin/sleep", "60"}, Ending::NullInput}));

TEST(EngineOwner, ExitsOneForAnEngineThatCannotStart) {
    Child owner = start_owner({"/nonexistent/brund-llama-server", "--model", "m"}, Stdio::pipe());
    auto status = owner.wait_for(10s);
    ASSERT_TRUE(status && *status);
    // Sets an engine that never started apart from one that started and ended, which gives 0.
    EXPECT_EQ(**status, ExitStatus::exited_with(1));
    EXPECT_EQ(rest_of(owner.error_output()), "");
}

TEST(EngineOwner, KilledOwnerTakesTheEngineWithIt) {
    Child owner = start_owner({"/bin/sleep", "60"}, Stdio::pipe());
    const pid_t engine = only_child(owner.pid());
    ASSERT_GT(engine, 0);
    // SIGKILL leaves the owner no chance to clean up, so the engine's end must have been arranged
    // beforehand.
    ASSERT_TRUE(owner.kill(SIGKILL));
    ASSERT_TRUE(owner.wait());
    EXPECT_TRUE(ends_within(engine, 2s)) << "the engine outlived its owner";
}

TEST(EngineOwner, EngineSeesOnlyTheKeptVariablesAndItsArgumentsByteForByte) {
    TempDir dir;
    const std::string env_file = (dir / "env").string();
    const std::string args_file = (dir / "args").string();
    // With "sh -c" the first argument after the script becomes $0, here the file for the
    // environment; "$@" holds the other three.
    const std::string script = "/usr/bin/env > \"$0\"; printf '%s\\n' \"$@\" > " + args_file;
    // The bytes ff fe are not valid UTF-8, and the last two arguments look like options for the
    // owner; all three must reach the engine unchanged.
    Child owner = start_owner(
        {"/bin/sh", "-c", script, env_file, "\xff\xfe", "--root", "--engine-owner"}, Stdio::pipe(),
        {"PATH=/usr/bin:/bin", "HOME=/home/someone", "LANG=de_DE.UTF-8", "LD_LIBRARY_PATH=/opt/lib",
         "TMP=", "LLAMA_API_KEY=abc", "NORV_TEST_CHILD_MODE=engine_owner"});
    auto status = owner.wait_for(10s);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ(**status, ExitStatus::exited_with(0));
    std::vector<std::string> seen;
    std::istringstream lines(read_file(env_file));
    for (std::string line; std::getline(lines, line);) {
        // What the shell itself adds.
        if (line.starts_with("PWD=") || line.starts_with("SHLVL=") || line.starts_with("_=")) continue;
        seen.push_back(line);
    }
    std::ranges::sort(seen);
    // Three of the seven variables remain. "TMP=" shows that an empty value is kept and not taken
    // for a missing one.
    EXPECT_EQ(seen, (std::vector<std::string>{"LLAMA_API_KEY=abc", "PATH=/usr/bin:/bin", "TMP="}));
    EXPECT_EQ(read_file(args_file), "\xff\xfe\n--root\n--engine-owner\n");
}

TEST(EngineOwner, ReportsAnEngineThatEndsByItselfInTheDebugLog) {
    TempDir dir;
    const std::string log = (dir / "debug.log").string();
    auto environment = brund::current_environment();
    environment.push_back("BRUND_AI_DEBUG=" + log);
    std::string noise;
    // The 300 lines come to 4990 bytes, and the error line adds 36. A log below 5000 bytes
    // therefore cannot hold all of them.
    for (int i = 0; i < 300; ++i) noise += "echo loading line " + std::to_string(i) + " >&2; ";
    Child owner =
        start_owner({"/bin/sh", "-c", noise + "echo 'error: invalid argument: --no-agent' >&2; exit 1"},
                    Stdio::pipe(), environment);
    auto status = owner.wait_for(10s);
    ASSERT_TRUE(status && *status);
    EXPECT_EQ(**status, ExitStatus::exited_with(0));
    const std::string text = read_file(log);
    EXPECT_NE(text.find("exited with code 1"), std::string::npos) << text;
    // The engine's last words are what explains its end, so the tail of its output is kept, not
    // the head.
    EXPECT_NE(text.find("error: invalid argument: --no-agent"), std::string::npos) << text;
    // Bounded: the early lines are gone.
    EXPECT_EQ(text.find("loading line 3\n"), std::string::npos) << text;
    EXPECT_LT(text.size(), 5000u);
    EXPECT_EQ(rest_of(owner.error_output()), "");
}

}  // namespace
