/*
 * Runs the "remote on|off|status" command against a temporary container and checks its exit
 * status, its two output streams and the marker files it leaves. Switching keeps one of the files
 * "enabled" and "disabled" in the remote folder; status is decided by "disabled" alone. The German
 * texts are compared in full because they are what the user sees.
 */
#include "brund-mcp/remote_switch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "brund-support/atomic_file.h"
#include "brund-support/unique_fd.h"
#include "brund-test/temp_dir.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;

const std::string on_text = "Brund Remote ist an (sorle, norv und Wesk auf diesem Rechner).\n";
const std::string off_text = "Brund Remote ist aus. Kopplungen bleiben gespeichert.\n";
const std::string usage = "Aufruf: brund-mcp remote on|off|status\n";

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The container sits two levels below the temporary folder and is not created here, so the command
// has to make the missing folders itself.
struct RemoteSwitch : ::testing::Test {
    brund::test::TempDir dir;
    fs::path container = dir / "box" / "container";
    fs::path folder = container / "remote";

    Outcome run(std::vector<std::string> args, Env env) {
        // Truncating on open keeps the output of an earlier run in the same test out of this
        // Outcome. Standard input is passed as -1, so the command has to work without it.
        UniqueFd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        UniqueFd err(::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        Outcome outcome;
        outcome.status = remote_command(env, {-1, out.get(), err.get()}, args);
        outcome.out = read_file(dir / "out").value_or("");
        outcome.err = read_file(dir / "err").value_or("");
        return outcome;
    }
    Outcome run(std::vector<std::string> args) {
        return run(std::move(args), Env::for_test({{"BRUND_CONTAINER_DIR", container.string()}}));
    }
};

TEST_F(RemoteSwitch, SwitchingWritesOneMarkerAndRemovesTheOther) {
    auto on = run({"on"});
    EXPECT_EQ(on.status, 0);
    EXPECT_EQ(on.out, on_text);
    EXPECT_EQ(read_file(folder / "enabled").value_or(""), "on\n");
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // The mask 0077 picks the group and other permission bits. Both the remote folder and the
    // container created on the way to it must be open to the owner alone.
    EXPECT_EQ(status.st_mode & 0077, 0u);
    ASSERT_EQ(::stat(container.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0077, 0u);

    // The words are matched without regard to case, here and for "Status" below.
    auto off = run({"OFF"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.out, off_text);
    EXPECT_EQ(read_file(folder / "disabled").value_or(""), "off\n");
    EXPECT_FALSE(fs::exists(folder / "enabled"));
    EXPECT_EQ(run({"Status"}).out, off_text);

    EXPECT_EQ(run({"on"}).out, on_text);
    EXPECT_FALSE(fs::exists(folder / "disabled"));
}

TEST_F(RemoteSwitch, StatusReadsOnlyWhetherDisabledIsARegularFile) {
    auto fresh = run({"status"});
    EXPECT_EQ(fresh.status, 0);
    // Without a marker the answer is "on", and asking must not create the folder.
    EXPECT_EQ(fresh.out, on_text);
    EXPECT_FALSE(fs::exists(folder));

    // A directory named "disabled" does not switch anything off, but a symlink is followed, so one
    // that points to a regular file does.
    fs::create_directories(folder / "disabled");
    EXPECT_EQ(run({"status"}).out, on_text);
    fs::remove(folder / "disabled");
    std::ofstream(dir / "target") << "x";
    fs::create_symlink(dir / "target", folder / "disabled");
    EXPECT_EQ(run({"status"}).out, off_text);
}

TEST_F(RemoteSwitch, WrongUseAndFailures) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Exactly one known word is accepted. The last case holds a byte that is not valid UTF-8 and
    // must end in the usage text like other unknown words.
    const Case cases[] = {
        {{}, 2, usage},
        {{"on", "off"}, 2, usage},
        {{"maybe"}, 2, usage},
        {{std::string("o\xffn")}, 2, usage},
    };
    for (const auto& c : cases) {
        auto outcome = run(c.args);
        EXPECT_EQ(outcome.status, c.status) << ::testing::PrintToString(c.args);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(outcome.out, "");
    }
    // The container is looked up before the word is checked, so a wrong word without a container
    // gives status 1 and not the usage status 2.
    auto no_container = run({"maybe"}, Env::for_test({}));
    EXPECT_EQ(no_container.status, 1);
    EXPECT_EQ(no_container.err, "brund-mcp: brund container unavailable\n");

    fs::create_directories(container);
    // A regular file at the folder's path keeps the folder from being created. Just the fixed
    // start of the message is compared, as the reason after it may vary.
    std::ofstream(folder) << "in the way";
    auto blocked = run({"on"});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_TRUE(blocked.err.starts_with("brund-mcp: Brund Remote konnte nicht umgeschaltet werden: "))
        << blocked.err;
    EXPECT_EQ(blocked.out, "");
}

}  // namespace
}  // namespace brund::mcp
