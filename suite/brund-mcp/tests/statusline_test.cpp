/*
 * Tests the status line from its single steps up to the whole command. A session id taken from the
 * JSON input selects a live status file in the container, whose minutes and project become the own
 * text while it is fresh. A chain file can name another command, which gets run and whose output
 * goes in front. The parsing and formatting steps are checked with tables, the chained command
 * with real shell processes, and the full command with files as its descriptors.
 */
#include "brund-mcp/statusline.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>

#include "brund-support/atomic_file.h"
#include "brund-support/unique_fd.h"
#include "brund-test/temp_dir.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

UtcTime status_at(std::string_view text) {
    return parse_rfc3339(text).value();
}

// The rank of the key decides, not its place in the text: session_id wins although conversation_id
// stands first. An empty or non-string value is passed over, so 5 gives way to thread-id. Nested
// keys do not count.
TEST(StatusLine, SessionIdIsTheFirstNonEmptyStringKey) {
    struct Case {
        const char* input;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {R"({"session_id": "", "sessionId": "abc"})", "abc"},
        {R"({"session_id": 5, "thread-id": "t-1"})", "t-1"},
        {R"({"conversation_id": "c", "session_id": "s"})", "s"},
        {R"({"nested": {"session_id": "s"}})", std::nullopt},
        {R"(["session_id"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(status_session_id(c.input), c.id) << c.input;

    // The id becomes a file name such as s1.json, so a slash and the special names "." and ".."
    // are refused, while "..a" is an ordinary name.
    for (std::string_view id : {"a/b", "..", ".", "", "a b", "ä"})
        EXPECT_FALSE(status_session_id_usable(id)) << id;
    for (std::string_view id : {"Ab-9.x_y", "..a", "a"}) EXPECT_TRUE(status_session_id_usable(id)) << id;
}

TEST(StatusLine, LiveStatusMustHaveEachKeyOnceWithItsType) {
    struct Case {
        const char* text;
        bool usable;
    };
    // Unknown keys, an empty project and negative minutes are accepted. A repeated key is refused
    // instead of letting one of the two win. 9223372036854775808 is one more than a signed 64-bit
    // integer holds, and 30 February fails as a date.
    const Case cases[] = {
        {R"({"project": "P", "activeMinutes": 5, "updatedAt": "2026-01-01T10:00:00Z", "extra": 1})", true},
        {R"({"project": "", "activeMinutes": -5, "updatedAt": "2026-01-01T12:00:00+02:00"})", true},
        {R"({"activeMinutes": 5, "updatedAt": "2026-01-01T10:00:00Z"})", false},
        {R"({"project": "P", "activeMinutes": 5, "project": "Q", "updatedAt": "2026-01-01T10:00:00Z"})",
         false},
        {R"({"project": "P", "activeMinutes": null, "updatedAt": "2026-01-01T10:00:00Z"})", false},
        {R"({"project": "P", "activeMinutes": 5.5, "updatedAt": "2026-01-01T10:00:00Z"})", false},
        {R"({"project": "P", "activeMinutes": 9223372036854775808, "updatedAt": "2026-01-01T10:00:00Z"})",
         false},
        {R"({"project": "P", "activeMinutes": 5, "updatedAt": "2026-02-30T10:00:00Z"})", false},
        {R"({"project": "P", "activeMinutes": 5, "updatedAt": "2026-01-01 10:00"})", false},
        {R"({"project": 1, "activeMinutes": 5, "updatedAt": "2026-01-01T10:00:00Z"})", false},
        {R"({"project": "P", "activeMinutes": 5, "updatedAt": "2026-01-01T10:00:00Z"} x)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(live_status_decode(c.text).has_value(), c.usable) << c.text;
    // Refers to the second row by index, so the order of the table matters: 12:00 at +02:00 is
    // 10:00 UTC.
    EXPECT_EQ(live_status_decode(cases[1].text)->updated_at, status_at("2026-01-01T10:00:00Z"));
}

TEST(StatusLine, OwnTextShowsMinutesAndProjectWhileFresh) {
    auto now = status_at("2026-01-01T10:15:00Z");
    struct Case {
        std::int64_t minutes;
        std::string project;
        const char* updated;
        std::optional<std::string> text;
    };
    // Against 10:15:00, an update at 10:00:00 is 15 minutes old and shown, one at 09:59:59.5 still
    // is, and one at 09:59:59 is not, as when the age is cut to whole seconds. A time in the
    // future counts as fresh. From 60 minutes on the form changes: 65 gives 1:05h.
    const Case cases[] = {
        {59, "", "2026-01-01T10:15:00Z", "\u23F1 59m"},
        {60, "", "2026-01-01T10:15:00Z", "\u23F1 1:00h"},
        {0, "", "2026-01-01T10:15:00Z", "\u23F1 0m"},
        {-5, "", "2026-01-01T10:15:00Z", "\u23F1 -5m"},
        {65, "Relaunch", "2026-01-01T10:00:00Z", "\u23F1 1:05h \u00B7 Relaunch"},
        {600, "", "2026-01-01T09:59:59.5Z", "\u23F1 10:00h"},
        {1, "", "2026-01-01T09:59:59Z", std::nullopt},
        {1, "", "2026-01-01T11:00:00Z", "\u23F1 1m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(live_status_text({c.project, c.minutes, status_at(c.updated)}, now), c.text)
            << c.minutes << c.updated;
    }
}

TEST(StatusLine, ChainFileNamesACommand) {
    struct Case {
        const char* text;
        std::optional<std::string> command;
    };
    // The type may be missing, but if the key is there it must be "command"; null does not pass
    // for missing. A blank command is refused, yet a usable one keeps its outer spaces.
    const Case cases[] = {
        {R"({"original": {"type": "command", "command": " echo hi "}, "other": 1})", " echo hi "},
        {R"({"original": {"command": "x"}})", "x"},
        {R"({"original": {"type": "static", "command": "x"}})", std::nullopt},
        {R"({"original": {"type": null, "command": "x"}})", std::nullopt},
        {R"({"original": {"command": " \t"}})", std::nullopt},
        {R"({"original": {"command": 3}})", std::nullopt},
        {R"({"original": "echo"})", std::nullopt},
        {R"({"command": "x"})", std::nullopt},
        {"[", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(chained_command_read(c.text), c.command) << c.text;
}

TEST(StatusLine, JoinPutsTheChainedOutputFirst) {
    using O = std::optional<std::string>;
    struct Case {
        O chained;
        O own;
        std::string line;
    };
    // Trailing line breaks are cut only when own text follows; alone, the chained output passes
    // unchanged. Output of nothing but line breaks leaves no gap before the own text. The explicit
    // lengths go with a byte that is not UTF-8, which has to come through untouched.
    const Case cases[] = {
        {"user line\n", "\u23F1 42m", "user line  \u23F1 42m"},
        {"\r\n", "\u23F1 42m", "\u23F1 42m"},
        {std::nullopt, "\u23F1 42m", "\u23F1 42m"},
        {"user line\n", std::nullopt, "user line\n"},
        {std::nullopt, std::nullopt, ""},
        {std::string("a\xff\n\r\n", 5), "o", std::string("a\xff", 2) + "  o"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_line_join(c.chained, c.own), c.line);
}

struct ChainedCommand : ::testing::Test {
    Env env = Env::for_test({{"PATH", "/usr/bin:/bin"}});
};

TEST_F(ChainedCommand, OutputIsKeptWhateverTheStatus) {
    // cat hands the input back, which shows that it reached the command, and exit status 1 does
    // not discard the output.
    EXPECT_EQ(chained_command_run(env, "cat; printf ' x'; exit 1", "status json"), "status json x");
    // A command that never reads a large input still gets its output seen.
    EXPECT_EQ(chained_command_run(env, "echo early", std::string(4 << 20, 'x')), "early\n");
}

TEST_F(ChainedCommand, ACommandPastTheLimitIsKilledAndGivesNothing) {
    auto start = std::chrono::steady_clock::now();
    // "partial" is written well before the 300 ms are over, yet it is dropped: a command cut off
    // gives no value, not half a line.
    EXPECT_EQ(chained_command_run(env, "echo partial; sleep 3", "", 300ms), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(ChainedCommand, ABackgroundProcessHoldingThePipeDoesNotHoldTheLine) {
    auto start = std::chrono::steady_clock::now();
    // The shell ends at once, but sleep inherits its output and keeps the pipe open for 6 s.
    // Waiting for end of file would break the 5 s bound below; the 2 s limit stays under it.
    EXPECT_EQ(chained_command_run(env, "sleep 6 & echo hi", "", 2s), "hi\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

struct StatusLineCommand : ::testing::Test {
    brund::test::TempDir dir;
    fs::path container = dir / "container";
    fs::path live = container / "ai-sessions" / "_live";
    // The clock stands still at 10:15, one minute after the update in s1.json, so that status is
    // fresh however long the tests take.
    Env env = Env::for_test({{"PATH", "/usr/bin:/bin"}, {"BRUND_CONTAINER_DIR", container.string()}})
                  .with_clock([] { return parse_rfc3339("2026-01-01T10:15:00Z").value(); });

    void SetUp() override {
        fs::create_directories(live);
        std::ofstream(live / "s1.json")
            << R"({"project": "Relaunch", "activeMinutes": 42, "updatedAt": "2026-01-01T10:14:00Z"})";
        std::ofstream(dir / "chain.json")
            << R"({"original": {"type": "command", "command": "echo user line"}})";
        // This command prints nothing and leaves the file "ran" behind, the trace by which a test
        // sees whether it was run.
        std::ofstream(dir / "touching.json")
            << R"({"original": {"command": "touch )" + (dir / "ran").string() + R"("}})";
    }

    // Files stand in for the pipes: the input ends by itself and no reader is needed for the
    // output. The output file is truncated on each call, and exit status 0 is expected whatever
    // the input. The fallback text keeps an unreadable file apart from an empty line.
    std::string run(std::string_view input, std::vector<std::string> args) {
        std::ofstream(dir / "in", std::ios::binary) << input;
        UniqueFd in(::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC));
        UniqueFd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        EXPECT_EQ(statusline_command(env, {in.get(), out.get(), -1}, args), 0);
        return read_file(dir / "out").value_or("<unreadable>");
    }
};

TEST_F(StatusLineCommand, LinesForEachCombination) {
    auto chain = (dir / "chain.json").string();
    struct Case {
        std::string input;
        std::vector<std::string> args;
        std::string line;
    };
    // A wrong argument list, --chain without a file or with a word too many, drops the chain but
    // keeps the own text. "../_live/s1" would lead to the existing s1.json, so its empty line
    // shows that the id was refused and not merely unknown.
    const Case cases[] = {
        {R"({"session_id": "s1"})", {"--chain", chain}, "user line  \u23F1 42m \u00B7 Relaunch"},
        {R"({"session_id": "s1"})", {}, "\u23F1 42m \u00B7 Relaunch"},
        {R"({"session_id": "s2"})", {"--chain", chain}, "user line\n"},
        {R"({"session_id": "s1"})", {"--chain"}, "\u23F1 42m \u00B7 Relaunch"},
        {R"({"session_id": "s1"})", {"--chain", chain, "x"}, "\u23F1 42m \u00B7 Relaunch"},
        {R"({"session_id": "s1"})",
         {"--chain", (dir / "missing.json").string()},
         "\u23F1 42m \u00B7 Relaunch"},
        {R"({"session_id": "../_live/s1"})", {}, ""},
        {"garbage", {"--chain", chain}, "user line\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.input, c.args), c.line) << c.input << " " << ::testing::PrintToString(c.args);
    }
}

TEST_F(StatusLineCommand, InputThatIsNotUtf8RunsNothing) {
    // The byte 0xff cannot occur in UTF-8. This call has to come first, since "ran" is not
    // removed; the second call uses the same chain file and shows that it does run with proper
    // input.
    EXPECT_EQ(run("{\"session_id\": \"s1\xff\"}", {"--chain", (dir / "touching.json").string()}), "");
    EXPECT_FALSE(fs::exists(dir / "ran"));
    EXPECT_EQ(run(R"({"session_id": "s1"})", {"--chain", (dir / "touching.json").string()}),
              "\u23F1 42m \u00B7 Relaunch");
    EXPECT_TRUE(fs::exists(dir / "ran"));
}

}  // namespace
}  // namespace brund::mcp
