#include "norv-app/shell/run_app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "brund-graph/app_registry.h"
#include "brund-graph/container.h"
#include "brund-test/case_name.h"
#include "brund-test/child_process.h"
#include "brund-test/temp_dir.h"
#include "fake_shell.h"
#include "norv-app/shell/build_info.h"
#include "norv-app/shell/run_variant.h"

namespace fs = std::filesystem;

namespace norv {
namespace {

// Runs the whole sequence over a fake shell in this process's environment
// (the test's folders); argv: the identifier, then the shell calls that fail.
// When the loop has ended, a second start of norv arrives with a link. The
// calls go to standard output, one a line.
NORV_TEST_CHILD_MODE(run_sequence) {
    // A hermetic run: the start-failure dialog goes to standard error, under
    // any test runner.
    ::setenv("BRUND_HERMETIC", "1", 1);
    // The test's folders are isolated; a probe start also needs this.
    ::setenv("NORV_SECRET_STORE", "memory", 1);
    auto shell = std::make_shared<test::FakeShell>();
    for (std::size_t i = 1; i < arguments.size(); ++i) shell->failing[arguments[i]] = "refused by the test";
    RunOptions options{
        .env = brund::Env::from_process(),
        .shell = shell,
        .load_app_identifier = [id = arguments.at(0)] { return id; },
        .quit_state = {},
        .quit = {},
        .services = {},
        .leftovers = [&](const AppFolders&) { shell->record("leftovers"); },
    };
    const int status = run_app(std::move(options));
    if (shell->second_start) shell->second_start({"norv", "norv://tasks/new"}, "/home/ann");
    for (const auto& call : shell->calls()) std::printf("%s\n", call.c_str());
    shell->release();
    return status;
}

struct SequenceRun {
    int status = -1;
    std::string calls;
    std::string errors;
    std::string log;
};

std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

SequenceRun run_sequence(std::vector<std::string> arguments) {
    brund::test::TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path err = dir.path() / "err";
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    brund::SpawnOptions options;
    options.output = brund::Stdio::from_fd(out_fd);
    options.error_output = brund::Stdio::from_fd(err_fd);
    // The logs of every run go to one file: each run starts from none.
    const char* data = std::getenv("NORV_DATA_DIR");
    fs::remove_all(fs::path(data) / "logs");
    auto child = brund::test::start_child("run_sequence", std::move(arguments), options);
    ::close(out_fd);
    ::close(err_fd);
    SequenceRun run;
    if (!child) return run;
    if (auto status = child->wait(); status && status->kind == brund::ExitStatus::Kind::Exited) {
        run.status = status->value;
    }
    run.calls = text_of(out);
    run.errors = text_of(err);
    run.log = text_of(fs::path(data) / "logs" / "norv.log");
    return run;
}

TEST(RunSequence, WithoutADisplayTheStartEndsWithOneClearLine) {
    const auto run = run_sequence({std::string(app_identifier), "open_display"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.calls, "leftovers\nopen_display\n") << "nothing of the shell is built";
    EXPECT_NE(run.errors.find(no_display_line), std::string::npos) << run.errors;
    // Logging started before: the start line and the presence are in the file.
    EXPECT_NE(run.log.find(" INFO norv: norv 0.19.5 starting (data: " +
                           std::string(std::getenv("NORV_DATA_DIR")) + ")\n"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("brund presence announced\n"), std::string::npos) << run.log;
}

TEST(RunSequence, WhileAnotherNorvRunsTheLeftoversAreNotTouched) {
    // This test process stands for the norv that runs: it holds the lock.
    const brund::Env env = brund::Env::from_process();
    auto container = brund::graph::container_dir(env);
    ASSERT_TRUE(container.has_value());
    auto running = brund::graph::app_registry_register(env, *container, brund::SuiteApp::Norv,
                                                       "/usr/bin/norv", "0.19.5");
    ASSERT_TRUE(running.has_value());
    const auto run = run_sequence({std::string(app_identifier), "open_display"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.calls, "open_display\n");
    EXPECT_NE(run.log.find(" WARN norv: brund presence not announced: "), std::string::npos) << run.log;
}

TEST(RunSequence, ACiBuildIsRefusedBeforeAnythingIsTouched) {
    const auto run = run_sequence({std::string(ci_app_identifier)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.calls, "");
    EXPECT_EQ(run.errors, "norv: CI builds must not be started as an application. Not started.\n");
    EXPECT_EQ(run.log, "") << "refusals come before logging";
}

TEST(RunSequence, AStartThatFailsInSetupEndsTheLoopWithOne) {
    // The hermetic child may not show dialogs: the text goes to standard
    // error and counts as Quit.
    const auto run = run_sequence({std::string(app_identifier)});
    EXPECT_EQ(run.status, 1);
    // A second start after the failure only hands over its links.
    EXPECT_EQ(run.calls,
              "leftovers\nopen_display\non_second_start\nbuild start-at-login\nrun\nexit 1\nloop\n"
              "hand_links norv norv://tasks/new\n");
    EXPECT_NE(run.errors.find("norv: norv could not start\nnorv ran into a problem while starting"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.log.find("ERROR norv: norv could not start: "), std::string::npos) << run.log;
}

TEST(RunSequence, AProbeRunWarnsAndGetsNeitherStartAtLoginNorTheUpdater) {
    const auto run = run_sequence({std::string(probe_app_identifier)});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.calls.find("\nbuild\nrun\n"), std::string::npos) << run.calls;
    EXPECT_NE(run.log.find(" WARN norv: probe build: isolated data, memory secrets, external integrations "
                           "disabled\n"),
              std::string::npos)
        << run.log;
}

TEST(RunSequence, AShellThatCannotBeBuiltIsFatal) {
    const auto run = run_sequence({std::string(app_identifier), "build"});
    EXPECT_EQ(run.status, 101);
    EXPECT_NE(run.log.find("panic in thread 'main' at "), std::string::npos) << run.log;
    EXPECT_NE(run.log.find(": error while building norv: refused by the test\n"), std::string::npos)
        << run.log;
}

struct BackendCase {
    std::string name;
    brund::Env::Variables variables;
    std::optional<std::string> set;
};
void PrintTo(const BackendCase& c, std::ostream* out) {
    *out << c.name;
}

class GdkBackend : public ::testing::TestWithParam<BackendCase> {};

TEST_P(GdkBackend, WaylandSessionsUseX11UnlessTold) {
    EXPECT_EQ(gdk_backend_override(brund::Env::for_test(GetParam().variables)), GetParam().set);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GdkBackend,
    ::testing::Values(
        BackendCase{"an empty wayland display counts", {{"WAYLAND_DISPLAY", ""}}, "x11"},
        BackendCase{"the session type alone", {{"XDG_SESSION_TYPE", "wayland"}}, "x11"},
        BackendCase{"the session type in capitals", {{"XDG_SESSION_TYPE", "Wayland"}}, std::nullopt},
        BackendCase{
            "a backend chosen", {{"WAYLAND_DISPLAY", "wayland-0"}, {"GDK_BACKEND", "wayland"}}, std::nullopt},
        BackendCase{"native wayland asked for even empty",
                    {{"WAYLAND_DISPLAY", "w"}, {"BRUND_NATIVE_WAYLAND", ""}},
                    std::nullopt},
        BackendCase{"an x11 session", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, std::nullopt}),
    brund::test::CaseName());

// Software GL composites every frame of the whole window on every core, so
// WebKit is told to paint without compositing where no render node can be
// opened.
TEST(WebKitCompositing, OffWithoutARenderNodeToOpenUnlessTold) {
    struct Case {
        const char* name;
        std::vector<const char*> nodes;
        brund::Env::Variables variables;
        std::optional<std::string> set;
    };
    const Case cases[] = {
        {"no nodes", {}, {}, "1"},
        {"a card without a render node", {"card0"}, {}, "1"},
        {"a render node", {"card0", "renderD128"}, {}, std::nullopt},
        {"software GL asked for", {"renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, "1"},
        {"software GL not asked for", {"renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, std::nullopt},
        {"compositing already chosen", {}, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}, std::nullopt},
        {"compositing already chosen, empty", {}, {{"WEBKIT_DISABLE_COMPOSITING_MODE", ""}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        brund::test::TempDir nodes;
        for (const char* node : c.nodes) brund::test::write_file(nodes / node, "");
        EXPECT_EQ(webkit_compositing_override(brund::Env::for_test(c.variables), nodes.path()), c.set);
    }
    EXPECT_EQ(webkit_compositing_override(brund::Env::for_test(), "/nonexistent/dri"), "1");
}

}  // namespace
}  // namespace norv
