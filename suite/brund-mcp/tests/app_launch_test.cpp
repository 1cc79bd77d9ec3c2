/*
 * Tests which registered program may be started for an app, and how it is started. The fixture
 * keeps the shared container and the programs in separate folders, because the location is one of
 * the things checked. Real shell scripts serve as programs: they append their arguments and
 * environment to a file, which the test polls, as the start does not wait for them. Refusals and
 * failed starts are read from the captured log.
 */
#include "brund-mcp/app_launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "brund-graph/app_registry.h"
#include "brund-test/log_capture.h"
#include "brund-test/temp_dir.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brund::test::TempDir;
using brund::test::write_file;

struct Launch : ::testing::Test {
    TempDir dir;
    fs::path container = dir / "suite";
    fs::path programs = dir / "programs";
    brund::test::EnvLog log;

    void SetUp() override {
        fs::create_directories(graph::apps_dir(container));
        fs::create_directories(programs);
    }
    // Sets the mode with chmod after writing, so the umask has no say in it.
    fs::path program(const std::string& name, const std::string& body = "#!/bin/sh\n", mode_t mode = 0755) {
        const fs::path path = programs / name;
        write_file(path, body);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    // The mode is that of the registration file, which is checked as well as the program. The path
    // goes into the JSON unescaped, so it must hold no quote or backslash.
    void register_as(SuiteApp app, const fs::path& executable, mode_t mode = 0644) {
        const fs::path file = graph::registration_path(container, app);
        write_file(file, R"({"executable":")" + executable.string() + R"(","version":"1"})");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    }
    // Judges the path passed in, not the one in the registration file. That is why the tests can
    // register "/x" once and then check many programs.
    std::string check(SuiteApp app, const fs::path& executable) {
        auto checked = registered_executable_check(container, app, executable);
        return checked ? "ok" : checked.error();
    }
};

TEST_F(Launch, ExecutableChecksRefuseWhatSomeoneElseCouldHavePlaced) {
    register_as(SuiteApp::Wesk, "/x");
    EXPECT_EQ(check(SuiteApp::Wesk, "wesk"), "registered executable is not absolute");
    EXPECT_EQ(check(SuiteApp::Wesk, program("Wesk.AppImage")), "ok");
    EXPECT_EQ(check(SuiteApp::Wesk, program("run")), "registered executable is not named like the app");
    register_as(SuiteApp::Sorle, "/x");
    EXPECT_EQ(check(SuiteApp::Sorle, program("S\u00d8RLE")), "ok");
    EXPECT_EQ(check(SuiteApp::Sorle, program("s\u00f8rle-bin")), "ok");

    // The file has a fitting name, so its place in the container is the only reason for the
    // refusal.
    const fs::path in_container = graph::apps_dir(container) / "wesk";
    write_file(in_container, "");
    EXPECT_EQ(check(SuiteApp::Wesk, in_container), "registered executable lies inside the shared container");
    EXPECT_EQ(check(SuiteApp::Wesk, programs / "wesk-gone"), "registered executable does not exist");
    // A folder is refused with the same text as a missing file: only a regular file will do.
    fs::create_directories(programs / "wesk-folder");
    EXPECT_EQ(check(SuiteApp::Wesk, programs / "wesk-folder"), "registered executable does not exist");

    const fs::path target = program("wesk-real");
    fs::create_symlink(target, programs / "wesk-link");
    EXPECT_EQ(check(SuiteApp::Wesk, programs / "wesk-link"), "ok");
    // Changes the target, not the link, and the link is then refused: the permissions that count
    // are those of the file behind it.
    ASSERT_EQ(::chmod(target.c_str(), 0757), 0);
    EXPECT_EQ(check(SuiteApp::Wesk, programs / "wesk-link"),
              "registered executable is writable by other users");

    // Group write access is refused for a foreign group but accepted for the process's own group
    // below. Giving a file to a foreign group or user takes root rights, and without them the
    // ASSERT ends the test here.
    const fs::path other_group = program("wesk-group", "#!/bin/sh\n", 0775);
    ASSERT_EQ(::chown(other_group.c_str(), ::geteuid(), ::getegid() + 1), 0);
    EXPECT_EQ(check(SuiteApp::Wesk, other_group), "registered executable is writable by other users");
    const fs::path own_group = program("wesk-own-group", "#!/bin/sh\n", 0775);
    EXPECT_EQ(check(SuiteApp::Wesk, own_group), "ok");
    const fs::path stranger = program("wesk-stranger");
    ASSERT_EQ(::chown(stranger.c_str(), ::geteuid() + 1, ::getegid()), 0);
    // A program owned by root is accepted, so the expected text depends on whether the next user
    // id happens to be 0.
    EXPECT_EQ(check(SuiteApp::Wesk, stranger),
              ::geteuid() + 1 == 0 ? "ok" : "registered executable is writable by other users");

    register_as(SuiteApp::Wesk, "/x", 0666);
    EXPECT_EQ(check(SuiteApp::Wesk, program("wesk")), "app registration is writable by other users");
    // Puts the mode back to 0644, so that the foreign owner set next is the only cause left for
    // the refusal.
    register_as(SuiteApp::Wesk, "/x", 0644);
    ASSERT_EQ(
        ::chown(graph::registration_path(container, SuiteApp::Wesk).c_str(), ::geteuid() + 1, ::getegid()),
        0);
    EXPECT_EQ(check(SuiteApp::Wesk, program("wesk")), "app registration is writable by other users");
}

// The started program leaves its arguments and environment in a file.
std::string recorder(const fs::path& out) {
    // Appends, so a second start would show up as a second "args:" line. The arguments are written
    // before the environment.
    return "#!/bin/sh\necho \"args:$*\" >> " + out.string() + "\nenv | sort >> " + out.string() + "\n";
}

// Polls for up to about 5s. On a timeout it returns whatever is there, so the failing check can
// print it.
std::string wait_for_text(const fs::path& file, std::string_view needle) {
    for (int i = 0; i < 200; ++i) {
        if (fs::exists(file)) {
            auto text = brund::test::read_file(file);
            if (text.find(needle) != std::string::npos) return text;
        }
        std::this_thread::sleep_for(25ms);
    }
    return fs::exists(file) ? brund::test::read_file(file) : "";
}

TEST_F(Launch, StartsTheOwnerOnceWithACleanedEnvironment) {
    const fs::path out = dir / "started.txt";
    const fs::path exe = program("wesk", recorder(out));
    register_as(SuiteApp::Wesk, exe);
    // Holds variables of three kinds: LD_PRELOAD and APPIMAGE must not reach the child, KEEP must,
    // and BRUND_CONTAINER_DIR must be replaced by the container in use.
    const Env with_vars = Env::for_test({{"PATH", "/usr/bin:/bin"},
                                         {"LD_PRELOAD", "x.so"},
                                         {"APPIMAGE", "/a"},
                                         {"KEEP", "1"},
                                         {"BRUND_CONTAINER_DIR", "/elsewhere"}});
    owner_start(with_vars, container, SuiteApp::Wesk, false);
    owner_start(with_vars, container, SuiteApp::Wesk, false);
    // KEEP=1 comes with the environment, after the arguments, so the "args:" line is already in
    // the text once it is found.
    const std::string text = wait_for_text(out, "KEEP=1");
    EXPECT_NE(text.find("args:--background"), std::string::npos) << text;
    EXPECT_NE(text.find("BRUND_CONTAINER_DIR=" + container.string()), std::string::npos) << text;
    EXPECT_EQ(text.find("LD_PRELOAD"), std::string::npos) << text;
    EXPECT_EQ(text.find("APPIMAGE"), std::string::npos) << text;
    // Gives a wrongly started second program time to write its line before the starts are counted.
    std::this_thread::sleep_for(200ms);
    const std::string again = brund::test::read_file(out);
    std::size_t starts = 0;
    for (auto at = again.find("args:"); at != std::string::npos; at = again.find("args:", at + 1)) ++starts;
    EXPECT_EQ(starts, 1u) << "the claim keeps a second start away";
}

TEST_F(Launch, DefaultContainerIsNotNamedToTheChild) {
    const fs::path out = dir / "started.txt";
    register_as(SuiteApp::Quav, program("quav", recorder(out)));
    // The last argument marks the container as the default one. The variable is then removed for
    // the child, neither passed on nor replaced.
    owner_start(Env::for_test({{"BRUND_CONTAINER_DIR", "/elsewhere"}, {"KEEP", "1"}}), container,
                SuiteApp::Quav, true);
    const std::string text = wait_for_text(out, "KEEP=1");
    // Shows that the child did write its environment; with an empty text the check for the missing
    // variable would pass for nothing.
    EXPECT_NE(text.find("KEEP=1"), std::string::npos);
    EXPECT_EQ(text.find("BRUND_CONTAINER_DIR"), std::string::npos) << text;
}

TEST_F(Launch, RefusalsAndFailedStartsAreLoggedAndAFailedStartFreesTheClaim) {
    owner_start(log.env, container, SuiteApp::Sorle, false);
    EXPECT_EQ(log.count("action for sorle: app not registered in the container; relying on the change bus"),
              1);

    register_as(SuiteApp::Sorle, programs / "run");
    owner_start(log.env, container, SuiteApp::Sorle, false);
    EXPECT_EQ(log.count("not starting sorle (" + (programs / "run").string() +
                        "): registered executable is not named like the app"),
              1);

    // A file the system cannot start.
    const fs::path broken = program("sorle", "not a program\n", 0644);
    // The name fits and the file exists, so the checks let it through; without an execute bit it
    // is the start itself that fails.
    ASSERT_EQ(::chmod(broken.c_str(), 0644), 0);
    register_as(SuiteApp::Sorle, broken);
    owner_start(log.env, container, SuiteApp::Sorle, false);
    EXPECT_EQ(log.count("could not start sorle (" + broken.string() + "): "), 1);
    // The marker is the claim that holds back a second start. Left behind, it would block the next
    // try although nothing is running.
    EXPECT_FALSE(fs::exists(graph::launch_marker_path(container, SuiteApp::Sorle)));

    owner_start(log.env, container, SuiteApp::Core, false);
    auto presence = graph::app_registry_register(log.env, container, SuiteApp::Norv, "/usr/bin/norv", "1");
    ASSERT_TRUE(presence);
    // Counted after Norv is registered, so lines from the registration do not matter. With Norv
    // present, owner_start has nothing to start and logs nothing.
    const auto lines = log.size();
    owner_start(log.env, container, SuiteApp::Norv, false);
    EXPECT_EQ(log.size(), lines);
}

}  // namespace
}  // namespace brund::mcp
