/*
 * Covers the session log written by the agent hook, from the small helpers up to the whole
 * command. json_quote_ascii and log_name_part are checked alone, then agent_event_line, which
 * builds one JSON line, then agent_hook_emit, which appends such lines to a file per tool and
 * session. The command tests use a fixed clock and a container that doesn't exist yet.
 */
#include "brund-mcp/session_log.h"

#include <gtest/gtest.h>

#include "brund-test/temp_dir.h"
#include "wire.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;
using brund::test::TempDir;

TEST(SessionLog, QuotedAsPureAscii) {
    // Characters above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, whose
    // upper ten bits give d83d and lower ten bits de00. DEL is escaped as well, although JSON
    // doesn't require it. The explicit length in the last case keeps the text from ending at its
    // NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"plain /path", R"("plain /path")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
        {"caf\xC3\xA9", R"("caf\u00e9")"},
        {"\xE2\x82\xAC", R"("\u20ac")"},
        {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(json_quote_ascii(text), quoted) << quoted;
}

TEST(SessionLog, FileNamePartsStayInsideTheFolder) {
    // Replacement works by character, not by byte: the two-byte é becomes one underscore and the
    // space another. Dots may stay because the slash is replaced, and the result is at most 128
    // characters long.
    const std::pair<std::string, std::string> cases[] = {
        {"claude", "claude"},
        {"a/b..c", "a_b..c"},
        {"", ""},
        {"caf\xC3\xA9 x", "caf__x"},
        {std::string(200, 'x'), std::string(128, 'x')},
        {std::string(127, 'x') + "\xC3\xA9" + "yy", std::string(127, 'x') + "_"},
    };
    for (const auto& [text, part] : cases) EXPECT_EQ(log_name_part(text), part) << text;
}

TEST(SessionLog, LineHasItsKeysInOrderAndLeavesOutEmptyOnes) {
    // The fields are tool, kind, session, folder, project and transcript. The written order
    // differs: kind and timestamp come last, and project and transcriptPath stand before them when
    // not empty.
    AgentSessionEvent event{"claude", "start", "s1", "/tmp/p", "", ""};
    EXPECT_EQ(
        agent_event_line(event, "2025-06-18T09:05:07Z"),
        R"({"tool": "claude", "sessionId": "s1", "cwd": "/tmp/p", "kind": "start", "timestamp": "2025-06-18T09:05:07Z"})");
    event.transcript_path = "/t.jsonl";
    EXPECT_EQ(
        agent_event_line(event, "T"),
        R"({"tool": "claude", "sessionId": "s1", "cwd": "/tmp/p", "transcriptPath": "/t.jsonl", "kind": "start", "timestamp": "T"})");
    event.project = "Acme / Web";
    EXPECT_EQ(
        agent_event_line(event, "T"),
        R"({"tool": "claude", "sessionId": "s1", "cwd": "/tmp/p", "project": "Acme / Web", "transcriptPath": "/t.jsonl", "kind": "start", "timestamp": "T"})");
}

// The clock is set to 0.9 seconds past the second, so the expected 09:05:07 shows that fractions
// are dropped and not rounded up to 08.
struct HookEmit : ::testing::Test {
    TempDir dir;
    fs::path container = dir / "new" / "container";
    Env env = Env::for_test({{"BRUND_CONTAINER_DIR", container.string()}}).with_clock([] {
        return UtcTime{1'750'237'507, 900'000'000};
    });
    test::Wire streams;

    int emit(std::vector<std::string> args) {
        return agent_hook_emit(env, CommandStreams{-1, -1, streams.out.get()}, args);
    }
};

TEST_F(HookEmit, AppendsOneLinePerEventToTheSessionsFile) {
    ASSERT_EQ(emit({"claude", "start", "s1", "/tmp/p"}), 0);
    // The empty fifth operand holds the project's place so that "/t" is taken as the transcript.
    // The project key is then left out of the line.
    ASSERT_EQ(emit({"claude", "end", "s1", "/tmp/caf\xC3\xA9\tx", "", "/t"}), 0);
    EXPECT_EQ(
        brund::test::read_file(container / "ai-sessions" / "claude-s1.jsonl"),
        R"({"tool": "claude", "sessionId": "s1", "cwd": "/tmp/p", "kind": "start", "timestamp": "2025-06-18T09:05:07Z"})"
        "\n"
        R"({"tool": "claude", "sessionId": "s1", "cwd": "/tmp/caf\u00e9\tx", "transcriptPath": "/t", "kind": "end", "timestamp": "2025-06-18T09:05:07Z"})"
        "\n");
    // Empty tool and session are allowed and give the file name "-.jsonl". The invalid byte is
    // written as the replacement character U+FFFD, which keeps the line valid JSON.
    ASSERT_EQ(emit({"", "activity", "", "/", "P\xFF"}), 0);
    EXPECT_NE(brund::test::read_file(container / "ai-sessions" / "-.jsonl").find(R"("project": "P\ufffd")"),
              std::string::npos);
    EXPECT_EQ(streams.output(), "");
}

TEST_F(HookEmit, WrongOperandCountTouchesNothing) {
    // Four to six operands are valid; these counts lie outside that range. The check must come
    // before any folder is created.
    for (std::size_t count : {0u, 3u, 7u}) {
        EXPECT_EQ(emit(std::vector<std::string>(count, "x")), 2) << count;
        EXPECT_FALSE(fs::exists(container));
    }
    const std::string usage =
        "usage: brund-mcp agent-hook-emit <tool> <kind> <session> <cwd> [<project> [<transcript>]]\n";
    EXPECT_EQ(streams.output(), usage + usage + usage);
}

TEST_F(HookEmit, FailuresAreReportedWithStatusOne) {
    // A regular file stands where the container folder should be, so the log folder can't be made
    // below it.
    brund::test::write_file(dir / "blocker", "");
    env = Env::for_test({{"BRUND_CONTAINER_DIR", (dir / "blocker").string()}});
    EXPECT_EQ(emit({"claude", "start", "s", "/"}), 1);
    EXPECT_TRUE(streams.output().starts_with("brund-mcp agent-hook-emit: ")) << streams.output();

    // A fresh Wire keeps this message apart from the one above. An empty variable counts as having
    // no container, not as the current folder.
    test::Wire again;
    env = Env::for_test({{"BRUND_CONTAINER_DIR", ""}});
    EXPECT_EQ(agent_hook_emit(env, CommandStreams{-1, -1, again.out.get()},
                              std::vector<std::string>{"claude", "start", "s", "/"}),
              1);
    EXPECT_EQ(again.output(), "brund-mcp agent-hook-emit: brund container unavailable\n");
}

}  // namespace
}  // namespace brund::mcp
