/*
 * Feeds JSON-RPC lines to a session and checks how the method table answers, depending on which
 * extension slots are filled and what the client declared in its handshake. State and extensions
 * go into mcp_methods, whose result drives the McpSession; handle_line then returns the reply as
 * text. What a client may see is remembered in the session, so the order of the lines matters.
 */
#include "brund-mcp/server.h"

#include <gtest/gtest.h>

#include "brund-test/log_capture.h"
#include "wire.h"

namespace brund::mcp {
namespace {

using json::Value;

constexpr std::string_view with_views =
    R"({"id":1,"method":"initialize","params":{"capabilities":{"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}}}}})";
constexpr std::string_view without_views = R"({"id":2,"method":"initialize","params":{}})";

// The state takes its environment and folder from log and dir, so those two must be declared
// first.
struct Dispatch : ::testing::Test {
    brund::test::TempDir dir;
    brund::test::EnvLog log;
    McpServerState state{.env = log.env, .container = dir.path(), .container_is_default = false};
    McpExtensions extensions;

    Value reply(McpSession& session, std::string_view line) {
        auto text = session.handle_line(line);
        // A missing reply is reported with its line and then read as null, so that the parse still
        // has valid input.
        EXPECT_TRUE(text) << line;
        return json::parse(text.value_or("null")).value();
    }
};

TEST_F(Dispatch, EmptySlotsAnswerAsAServerWithoutThatPiece) {
    // The lines go in through handle_line, so no real descriptors are needed and -1 stands in for
    // both.
    McpSession session(-1, -1, mcp_methods(state, extensions));
    EXPECT_EQ(reply(session, R"({"id":1,"method":"prompts/list"})")["result"],
              (Value{{"prompts", Value::array()}}));
    EXPECT_EQ(reply(session, R"({"id":1,"method":"resources/list"})")["result"],
              (Value{{"resources", Value::array()}}));
    // An empty slot must not look like an unknown method: the lists are empty, a read says the
    // resource is not found, and a prompt request gives invalid params. The tool call below fails
    // inside its result, through isError, rather than as a protocol error.
    EXPECT_EQ(
        reply(session, R"({"id":1,"method":"resources/read","params":{"uri":"ui://brund/x.html"}})")["error"],
        (Value{{"code", -32002}, {"message", "Resource not found: ui://brund/x.html"}}));
    EXPECT_EQ(
        reply(session, R"({"id":1,"method":"prompts/get","params":{"name":"week_review"}})")["error"]["code"],
        -32602);
    const Value setup =
        reply(session, R"({"id":1,"method":"tools/call","params":{"name":"setup_tracking","arguments":{}}})");
    EXPECT_EQ(setup["result"]["isError"], true);
}

TEST_F(Dispatch, ViewsFollowTheLastHandshake) {
    extensions.resources = [](const McpServerState&) {
        return Value::array({Value{{"uri", "ui://brund/v.html"}}});
    };
    extensions.prompts = [](const McpServerState&) { return Value::array({Value{{"name", "p"}}}); };
    McpSession session(-1, -1, mcp_methods(state, extensions));
    auto resources = [&] {
        return reply(session, R"({"id":3,"method":"resources/list"})")["result"]["resources"];
    };
    auto metas = [&] {
        const Value listed = reply(session, R"({"id":4,"method":"tools/list","params":{"cursor":"x"}})");
        int count = 0;
        // Adds one for each tool that carries "_meta", the key that appears after a handshake
        // declaring views.
        for (const auto& tool : listed["result"]["tools"]) count += tool.contains("_meta");
        return count;
    };
    EXPECT_EQ(resources().size(), 0u);
    EXPECT_EQ(metas(), 0);
    reply(session, with_views);
    EXPECT_EQ(resources().size(), 1u);
    EXPECT_EQ(metas(), 4);
    // A second handshake without the capability takes the views away again, so the last one counts
    // and not the first.
    reply(session, without_views);
    EXPECT_EQ(resources().size(), 0u);
    EXPECT_EQ(metas(), 0);
    // Prompts need no handshake.
    EXPECT_EQ(reply(session, R"({"id":5,"method":"prompts/list"})")["result"]["prompts"].size(), 1u);
}

TEST_F(Dispatch, NoQuestionBeforeTheClientSaidItCanAnswer) {
    test::Wire wire;
    // Uses real descriptors, so that a question sent to the client would show up in the wire's
    // output. No initialize came first, so the client never said it can answer; the call must fail
    // at once and write nothing, even though the arguments claim a confirmation.
    McpSession session(wire.in.get(), wire.out.get(), mcp_methods(state, extensions));
    const Value result = reply(
        session,
        R"({"id":1,"method":"tools/call","params":{"name":"get_meeting_transcript","arguments":{"sensitive_data_confirmed":true}}})");
    EXPECT_EQ(result["result"]["isError"], true);
    EXPECT_EQ(wire.output(), "");
}

}  // namespace
}  // namespace brund::mcp
