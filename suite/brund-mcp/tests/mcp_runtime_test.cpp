/*
 * Covers the folder that holds the program the clients start: a copy of the shipped file, a
 * version file beside it and two lock files. The fixture installs from a temporary source with a
 * short lock timeout, and the tests compare the folder before and after. For the locking test a
 * child process holds one of the lock files until its input is closed. The last test checks the
 * version parser that decides between replacing a copy and keeping it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <variant>

#include "brund-graph/container.h"
#include "brund-mcp/mcp_setup.h"
#include "brund-test/child_process.h"
#include "mcp_setup_fixture.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brund::test::names_in;
using brund::test::write_file;
using setup_fixture::content_of;
using setup_fixture::file_mode;
using setup_fixture::file_mtime;
using Kind = McpSetupError::Kind;

// Holds the lock file arguments[0], says 'y' on stdout once it does, and
// keeps it until its stdin ends.
NORV_TEST_CHILD_MODE(mcp_runtime_lock_holder) {
    auto lock = graph::os_lock_try(arguments.at(0));
    // The call can succeed and still not get the lock; the result then holds another alternative
    // than OsLock.
    const bool held = lock && std::holds_alternative<graph::OsLock>(*lock);
    char answer = held ? 'y' : 'n';
    // Answers in both cases, so the parent's read returns at once and does not wait for a child
    // that has no lock.
    if (::write(1, &answer, 1) != 1) return 1;
    char byte = 0;
    // Blocks until the parent closes its end of the pipe; lock stays in scope, and so held, until
    // then.
    while (::read(0, &byte, 1) > 0) {
    }
    return held ? 0 : 1;
}

struct McpRuntime : ::testing::Test {
    brund::test::TempDir dir;
    fs::path runtime = dir / "container/runtime";
    fs::path source = dir / "dist/brund-mcp";
    // The literal is split because E is a hex digit: written in one piece, \x7fE would be read as
    // one longer escape.
    const std::string shipped =
        "\x7f"
        "ELF shipped brund-mcp 1.8.1";

    // The source has mode 0700 while the copy is expected to have 0755, which shows that the
    // copy's bits are set and not taken over.
    void SetUp() override {
        write_file(source, shipped);
        ::chmod(source.c_str(), 0700);
    }
    // The 100 ms limit keeps the test with a held lock short; with free locks it plays no part.
    std::expected<RuntimeOutcome, McpSetupError> install(std::string_view version = "1.8.1") {
        return mcp_runtime_install(runtime, source, version, {.timeout = 100ms, .poll = 5ms});
    }
    struct Snapshot {
        std::vector<std::string> names;
        std::string copy, version;
        long long copy_time, version_time;
        // Compares the times as well, so a file rewritten with equal bytes makes two snapshots
        // differ.
        bool operator==(const Snapshot&) const = default;
    };
    // Works on a folder that lacks the files too: content_of then gives "<missing>" and file_mtime
    // 0.
    Snapshot snapshot() {
        return {names_in(runtime), content_of(runtime / "brund-mcp"),
                content_of(runtime / "brund-mcp.version"), file_mtime(runtime / "brund-mcp"),
                file_mtime(runtime / "brund-mcp.version")};
    }
};

TEST_F(McpRuntime, InstallsOnceThenLeavesTheFolderAlone) {
    ASSERT_EQ(install(), RuntimeOutcome::Installed);
    EXPECT_EQ(content_of(runtime / "brund-mcp"), shipped);
    EXPECT_EQ(file_mode(runtime / "brund-mcp"), 0755u);
    EXPECT_EQ(content_of(runtime / "brund-mcp.version"), "1.8.1\n");
    // Both lock files stay in the folder after the locks are given back.
    EXPECT_EQ(names_in(runtime),
              (std::vector<std::string>{".lock", "brund-mcp", "brund-mcp.version", "runtime.oslock"}));

    const auto before = snapshot();
    EXPECT_EQ(install(), RuntimeOutcome::Unchanged);
    EXPECT_EQ(snapshot(), before);
}

// With the right bytes in the copy, the version file alone decides. Versions compare by number, so
// 1.10.0 is newer than 1.8.1 although it sorts before it as text. White space around the version
// is ignored, and text that is not three numbers, such as 1.8 or latest, leads to a fresh install.
TEST_F(McpRuntime, TheVersionFileDecides) {
    struct Case {
        std::string_view version_file;  // "<none>": no file
        bool copy_present;
        RuntimeOutcome outcome;
    } cases[] = {
        {"1.8.1", true, RuntimeOutcome::Unchanged},
        {"  1.8.1 \n\n", true, RuntimeOutcome::Unchanged},
        {"1.8.1\n", false, RuntimeOutcome::Installed},
        {"1.10.0\n", true, RuntimeOutcome::KeptNewerRuntime},
        {"2.0.0", true, RuntimeOutcome::KeptNewerRuntime},
        // A newer version file without its copy would leave the entry
        // starting nothing: the copy is put back.
        {"1.10.0\n", false, RuntimeOutcome::Installed},
        {"1.8.0\n", true, RuntimeOutcome::Installed},
        {"1.8\n", true, RuntimeOutcome::Installed},
        {"latest\n", true, RuntimeOutcome::Installed},
        {"", true, RuntimeOutcome::Installed},
        {"<none>", true, RuntimeOutcome::Installed},
    };
    for (const auto& c : cases) {
        // Starts each row from an empty folder, so no copy or version file of the row before can
        // sway the result.
        fs::remove_all(runtime);
        fs::create_directories(runtime);
        if (c.version_file != "<none>") write_file(runtime / "brund-mcp.version", c.version_file);
        // The same bytes as the source; another content would be replaced as damaged and hide what
        // the version file does.
        if (c.copy_present) write_file(runtime / "brund-mcp", shipped);
        const auto before = snapshot();
        auto outcome = install();
        ASSERT_TRUE(outcome) << c.version_file;
        EXPECT_EQ(*outcome, c.outcome) << c.version_file << " copy " << c.copy_present;
        if (c.outcome == RuntimeOutcome::Installed) {
            EXPECT_EQ(content_of(runtime / "brund-mcp"), shipped);
            EXPECT_EQ(content_of(runtime / "brund-mcp.version"), "1.8.1\n");
        } else {
            // The names are not compared, since taking the locks can add files to the folder even
            // when nothing is installed.
            EXPECT_EQ(snapshot().copy, before.copy);
            EXPECT_EQ(snapshot().version, before.version);
            EXPECT_EQ(snapshot().copy_time, before.copy_time);
        }
    }
}

// The clients run whatever file is there: a copy that is not the shipped one
// is replaced even when its version file matches.
TEST_F(McpRuntime, ADamagedCopyIsReplaced) {
    ASSERT_EQ(install(), RuntimeOutcome::Installed);
    // The first differs from the shipped file in its last digit and has the same length, so
    // comparing sizes would not find it; the second is shorter.
    for (std::string damaged : {std::string("\x7f"
                                            "ELF shipped brund-mcp 1.8.2"),
                                std::string("short")}) {
        write_file(runtime / "brund-mcp", damaged);
        EXPECT_EQ(install(), RuntimeOutcome::Installed);
        EXPECT_EQ(content_of(runtime / "brund-mcp"), shipped);
        EXPECT_EQ(file_mode(runtime / "brund-mcp"), 0755u);
    }
}

// Names starting with those of the program, its version file or BrundMCP.app and ending in .old or
// .tmp are cleared, folders with their content. brund-mcp-extra and notes.old match just half of
// that pattern and stay.
TEST_F(McpRuntime, ReplacementClearsLeftoversOnly) {
    write_file(runtime / "brund-mcp.old/inner/file", "x");
    write_file(runtime / "brund-mcp.3f2a.tmp", "x");
    write_file(runtime / "BrundMCP.app.x.old", "x");
    write_file(runtime / "brund-mcp.version.ab.tmp", "x");
    write_file(runtime / "brund-mcp-extra", "keep");
    write_file(runtime / "notes.old", "keep");
    // An older version, so that the install really replaces and does not stop at Unchanged.
    write_file(runtime / "brund-mcp.version", "1.0.0\n");
    ASSERT_EQ(install(), RuntimeOutcome::Installed);
    EXPECT_EQ(names_in(runtime),
              (std::vector<std::string>{".lock", "brund-mcp", "brund-mcp-extra", "brund-mcp.version",
                                        "notes.old", "runtime.oslock"}));
}

TEST_F(McpRuntime, RefusesBeforeTouchingAnything) {
    struct Case {
        std::string_view version;
        bool source_is_folder;
        Kind kind;
    } cases[] = {
        {"1.8.1-beta", false, Kind::InvalidRuntimeVersion},
        {"1.8", false, Kind::InvalidRuntimeVersion},
        {"1.8.1", true, Kind::NotBundled},
    };
    for (const auto& c : cases) {
        // This row has to come last: it turns the source into a folder and nothing puts the file
        // back.
        if (c.source_is_folder) {
            fs::remove(source);
            fs::create_directories(source);
        }
        auto outcome = install(c.version);
        ASSERT_FALSE(outcome) << c.version;
        EXPECT_EQ(outcome.error().kind, c.kind);
        // The checks come before the runtime folder is created, so a refusal leaves no trace.
        EXPECT_FALSE(fs::exists(runtime)) << c.version;
    }
    EXPECT_EQ(McpSetupError::of(Kind::NotBundled).message(), "The MCP server isn't bundled in this build.");
}

TEST_F(McpRuntime, ALockHeldByAnotherProcessTimesOut) {
    // The child creates its lock file in this folder, so it must exist before the child starts.
    fs::create_directories(runtime);
    for (std::string_view held : {".lock", "runtime.oslock"}) {
        auto holder = brund::test::start_child("mcp_runtime_lock_holder", {(runtime / held).string()},
                                               {.input = Stdio::pipe(), .output = Stdio::pipe()});
        ASSERT_TRUE(holder) << holder.error().message();
        char answer = 0;
        // Waits for the child's answer; without it the install could run before the lock is taken
        // and succeed.
        ASSERT_EQ(::read(holder->output().get(), &answer, 1), 1);
        ASSERT_EQ(answer, 'y');

        auto outcome = install();
        ASSERT_FALSE(outcome) << held;
        EXPECT_EQ(outcome.error().kind, Kind::RuntimeLocked);
        EXPECT_EQ(outcome.error().message(), "could not lock the MCP runtime directory");
        EXPECT_FALSE(fs::exists(runtime / "brund-mcp")) << held;

        // The first lock was given back when the second could not be had.
        auto first = graph::os_lock_try(runtime / ".lock");
        ASSERT_TRUE(first);
        // Expected to be free exactly when the child holds the other file, runtime.oslock. When
        // the child holds .lock itself, the try succeeds as a call but gives no lock.
        EXPECT_EQ(std::holds_alternative<graph::OsLock>(*first), held != ".lock");
        if (auto* lock = std::get_if<graph::OsLock>(&*first)) lock->release();

        // Closing the pipe ends the child's read loop. Without it the wait below would not return.
        holder->input().reset();
        auto status = holder->wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, ExitStatus::exited_with(0));
    }
    EXPECT_EQ(install(), RuntimeOutcome::Installed);
}

// A single plus sign per number is accepted, a minus or a second plus is not. The largest 64-bit
// value, 18446744073709551615, fits and one more is refused instead of wrapping round. White space
// is refused here too, although the version file may have it around the number.
TEST(McpRuntimeVersion, ThreeUnsignedNumbers) {
    struct Case {
        std::string_view text;
        std::optional<RuntimeVersion> version;
    } cases[] = {
        {"1.8.1", RuntimeVersion{1, 8, 1}},
        {"+1.+8.+1", RuntimeVersion{1, 8, 1}},
        {"0.0.18446744073709551615", RuntimeVersion{0, 0, 18446744073709551615ull}},
        {"0.0.18446744073709551616", std::nullopt},
        {"1.8", std::nullopt},
        {"1.8.1.0", std::nullopt},
        {"1..1", std::nullopt},
        {"1.8.1 ", std::nullopt},
        {"-1.8.1", std::nullopt},
        {"1.8.x", std::nullopt},
        {"++1.8.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(runtime_version_parse(c.text), c.version) << c.text;
    EXPECT_LT(*runtime_version_parse("1.8.1"), *runtime_version_parse("1.10.0"));
}

}  // namespace
}  // namespace brund::mcp
