/*
 * Runs the built brund-mcp program as a child process and checks its exit status, standard output
 * and standard error. Each test calls run with arguments, an exact environment and the whole
 * input; run sends the input, closes it, collects both outputs and waits for the end. The Program
 * fixture supplies an environment whose folders all lie in a temporary directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "brund-support/fd_io.h"
#include "brund-support/spawn.h"
#include "brund-test/temp_dir.h"

namespace {

using brund::test::TempDir;

struct Run {
    // The exit code, or 128 plus the value for any other ending, so that a kill by signal 9 would
    // be 137. It stays -1 when the program could not be started or waited for.
    int status = -1;
    std::string out;
    std::string err;
};

// Reads until the other side has closed its end. A read error ends the loop too and returns what
// has arrived so far.
std::string drain(brund::UniqueFd& fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = brund::read_some(fd.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// The program with exactly `environment`, `input` on its standard input.
Run run(std::vector<std::string> arguments, std::vector<std::string> environment,
        const std::string& input = {}, bool close_output_first = false) {
    brund::SpawnOptions options;
    options.program = BRUND_MCP_PROGRAM;
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    options.input = brund::Stdio::pipe();
    options.output = brund::Stdio::pipe();
    options.error_output = brund::Stdio::pipe();
    auto child = brund::spawn(options);
    EXPECT_TRUE(child) << child.error().message();
    // EXPECT records the failure without leaving the function, so this return keeps the missing
    // child from being used.
    if (!child) return {};
    Run result;
    // Closed before any input is sent, so the program's first answer is certain to meet a closed
    // pipe.
    if (close_output_first) child->output().reset();
    (void)brund::write_all(child->input().get(), input);
    // The end of input is what makes the server finish. Left open, the server would go on waiting
    // for lines and drain would never return.
    child->input().reset();
    if (!close_output_first) result.out = drain(child->output());
    result.err = drain(child->error_output());
    auto status = child->wait();
    EXPECT_TRUE(status);
    if (status)
        result.status = status->kind == brund::ExitStatus::Kind::Exited ? status->value : 128 + status->value;
    return result;
}

// `dir` has to stay declared before `environment`, whose initialiser uses it.
struct Program : ::testing::Test {
    TempDir dir;
    std::vector<std::string> environment{"BRUND_CONTAINER_DIR=" + (dir / "container").string(),
                                         "NORV_DATA_DIR=" + (dir / "data").string(),
                                         "HOME=" + (dir / "home").string()};
    // Returns a copy, so an entry added for one run does not carry over to the next.
    std::vector<std::string> with(std::string entry) const {
        auto copy = environment;
        copy.push_back(std::move(entry));
        return copy;
    }
};

// Only the exact words -V and --version print the version, and words after them are ignored. Near
// misses, --help and even a byte that is not UTF-8 start the server, which the answered ping
// proves.
TEST_F(Program, VersionWordsAndEverythingElseServes) {
    for (const char* word : {"-V", "--version"}) {
        const auto r = run({word, "more"}, environment);
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out, "brund-mcp 1.8.1\n") << word;
    }
    for (const char* word : {"-v", "-version", "version", "--help", "Remote", "remotes", "\xFF"}) {
        const auto r = run({word}, environment, "{\"id\":1,\"method\":\"ping\"}\n");
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n") << word;
        EXPECT_EQ(r.err, "") << word;
    }
}

TEST_F(Program, EndOfInputEndsTheServerQuietly) {
    const auto r = run({}, environment);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// C3 opens a two-byte sequence that 28 cannot continue. The ping before that line is still
// answered, the one after it is not.
TEST_F(Program, InvalidUtf8OnInputStopsWithItsReason) {
    const auto r = run({}, environment,
                       "{\"id\":1,\"method\":\"ping\"}\n\"\xC3\x28\"\n{\"id\":2,\"method\":\"ping\"}\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_EQ(r.err, "brund-mcp: stream did not contain valid UTF-8\n");
}

// Neither an empty environment nor one with empty values and a relative XDG_DATA_HOME yields a
// folder. The waiting ping gets no answer, so the folder is settled before input is served.
TEST_F(Program, NoContainerFolderIsAnErrorBeforeReading) {
    for (auto env : {std::vector<std::string>{},
                     std::vector<std::string>{"BRUND_CONTAINER_DIR=", "HOME=", "XDG_DATA_HOME=relative"}}) {
        const auto r = run({}, env, "{\"id\":1,\"method\":\"ping\"}\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "brund-mcp: brund container unavailable\n");
    }
}

// Writing to a closed pipe raises SIGPIPE, which by default would end the program and show here as
// 128 + 13 = 141; status 0 means it left by itself.
TEST_F(Program, AClientThatStoppedReadingEndsTheServerQuietly) {
    const auto r = run({}, environment, "{\"id\":1,\"method\":\"tools/list\"}\n", true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// Log lines go to standard error, because standard output carries the protocol's answers. A filter
// with an unknown level, alone or in one of its parts, leaves the log silent and brings no
// complaint.
TEST_F(Program, LogFilterFromTheEnvironment) {
    const auto debug = run({}, with("BRUND_MCP_LOG=debug"));
    EXPECT_NE(debug.err.find(" DEBUG brund_mcp: serving on standard input path="), std::string::npos)
        << debug.err;
    EXPECT_EQ(debug.out, "");
    for (const char* filter :
         {"BRUND_MCP_LOG=warn", "BRUND_MCP_LOG=debug,brund_mcp=loud", "BRUND_MCP_LOG=verbose"}) {
        EXPECT_EQ(run({}, with(filter)).err, "") << filter;
    }
}

TEST_F(Program, CommandsGetTheWordsAfterTheirOwn) {
    const auto emitted = run({"agent-hook-emit", "claude", "start", "s1", "/tmp/p"}, environment);
    EXPECT_EQ(emitted.status, 0) << emitted.err;
    EXPECT_EQ(emitted.out, "");
    // 57 characters reach just into the name of the fourth key, so the check fixes the first three
    // fields and leaves the rest of the line open.
    EXPECT_EQ(brund::test::read_file(dir / "container" / "ai-sessions" / "claude-s1.jsonl").substr(0, 57),
              R"({"tool": "claude", "sessionId": "s1", "cwd": "/tmp/p", "k)");
    // Too few words give 2, which differs from the 1 of a server that fails.
    EXPECT_EQ(run({"agent-hook-emit", "claude"}, environment).status, 2);
    // The status line never fails its caller.
    EXPECT_EQ(run({"statusline", "--anything"}, environment).status, 0);
}

}  // namespace
