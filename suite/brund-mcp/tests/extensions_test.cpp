/*
 * Runs whole client sessions against the server with its real extensions and checks both the
 * messages sent and the files left on disk. A test hands serve() the complete input, including
 * replies to questions the server has yet to ask, and gets the output messages back in order. That
 * works because the first question of a session has the id brund-1. HOME and the container point
 * into a temporary folder, which the sessions of one test share.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "brund-mcp/server.h"
#include "brund-support/atomic_file.h"
#include "wire.h"

namespace brund::mcp {
namespace {

namespace fs = std::filesystem;
using json::Value;

// The pieces wired into this build, driven through the session as a client
// would: the questions go out on the wire and the answers come back on it.
struct Extensions : ::testing::Test {
    // The paths and env below are initialized from dir, so it must stay declared first.
    brund::test::TempDir dir;
    fs::path home = dir / "home";
    fs::path site = dir / "work" / "site";
    fs::path container = dir / "container";
    Env env = Env::for_test({{"HOME", home.string()}, {"BRUND_CONTAINER_DIR", container.string()}});

    void SetUp() override {
        fs::create_directories(site);
        fs::create_directories(home);
    }

    // Builds fresh extensions and a new session for each call, so request ids start again at
    // brund-1 while files from an earlier call remain.
    std::vector<Value> serve(const std::vector<std::string>& lines) {
        std::string input;
        for (const auto& line : lines) input += line + "\n";
        test::Wire wire(input);
        auto extensions = mcp_extensions();
        EXPECT_TRUE(mcp_stdio_serve(env, container, extensions, wire.in.get(), wire.out.get()));
        return wire.messages();
    }
    std::string setup_call(int id) {
        return Value{{"jsonrpc", "2.0"},
                     {"id", id},
                     {"method", "tools/call"},
                     {"params",
                      {{"name", "setup_tracking"},
                       {"arguments", {{"project", "Site"}, {"directory", site.string()}}}}}}
            .dump();
    }
};

// The three messages are the initialize answer, the question and the tool result. The result comes
// last because the call with id 2 waits for the reply to brund-1.
TEST_F(Extensions, SetupTrackingAsksTheUserOverTheWireAndWritesOnlyAfterYes) {
    auto messages = serve(
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{"elicitation":{}}}})",
         setup_call(2),
         R"({"jsonrpc":"2.0","id":"brund-1","result":{"action":"accept","content":{"allow":true}}})"});
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1]["method"], "elicitation/create");
    EXPECT_TRUE(messages[1]["params"]["message"].get<std::string>().starts_with(
        "Set up automatic Wesk time tracking for project \"Site\" in this folder?\n" + site.string() + "\n"));
    EXPECT_EQ(messages[2]["id"], 2);
    EXPECT_EQ(messages[2]["result"]["isError"], false);
    EXPECT_EQ(read_file(site / ".wesk").value_or(""), "Site\n");
    EXPECT_TRUE(fs::exists(home / ".wesk" / "wesk-agent-hook.sh"));
}

// A client that can only name its roots grants the folders inside them.
TEST_F(Extensions, SetupTrackingInsideTheRootsGoesOnAndOutsideWritesNothing) {
    // Builds the client's reply to roots/list with a single folder.
    auto roots = [&](const fs::path& folder) {
        return Value{{"jsonrpc", "2.0"},
                     {"id", "brund-1"},
                     {"result", Value{{"roots", Value::array({{{"uri", "file://" + folder.string()}}})}}}}
            .dump();
    };
    const std::string initialize =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{"roots":{}}}})";
    // The refused run goes first because it must find no marker and no script; the accepted run
    // then creates both. Site lies in work/site, so the root "elsewhere" does not cover it and
    // "work" does.
    auto outside = serve({initialize, setup_call(2), roots(dir / "elsewhere")});
    ASSERT_EQ(outside.size(), 3u);
    EXPECT_EQ(outside[1]["method"], "roots/list");
    EXPECT_EQ(outside[2]["result"]["isError"], true);
    EXPECT_NE(outside[2]["result"]["content"][0]["text"].get<std::string>().find(
                  "is outside this client's workspace folders"),
              std::string::npos);
    // Neither the project folder nor the home folder may be touched by a refused setup.
    EXPECT_FALSE(fs::exists(site / ".wesk"));
    EXPECT_FALSE(fs::exists(home / ".wesk"));

    auto inside = serve({initialize, setup_call(2), roots(dir / "work")});
    ASSERT_EQ(inside.size(), 3u);
    EXPECT_EQ(inside[1]["method"], "roots/list");
    EXPECT_EQ(inside[2]["result"]["isError"], false) << inside[2];
    EXPECT_EQ(read_file(site / ".wesk").value_or(""), "Site\n");
    EXPECT_TRUE(fs::exists(home / ".wesk" / "wesk-agent-hook.sh"));
}

// The initialize request announces support for the HTML view type before the resources are listed
// and read.
TEST_F(Extensions, PromptsAndViewsAnswerThroughTheDispatch) {
    auto messages = serve({
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}}}}})",
        R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})",
        R"({"jsonrpc":"2.0","id":3,"method":"prompts/get","params":{"name":"prepare_invoice"}})",
        R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})",
        R"({"jsonrpc":"2.0","id":5,"method":"resources/read","params":{"uri":"ui://brund/meeting-recap.html"}})",
    });
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[1]["result"]["prompts"].size(), 3u);
    // prepare_invoice called without its client argument answers with -32602, the JSON-RPC code
    // for invalid params, and the session goes on to the next requests.
    EXPECT_EQ(messages[2]["error"],
              (Value{{"code", -32602}, {"message", "Invalid params: missing required argument: client"}}));
    EXPECT_EQ(messages[3]["result"]["resources"].size(), 3u);
    EXPECT_TRUE(
        messages[4]["result"]["contents"][0]["text"].get<std::string>().starts_with("<!doctype html>\n"));
}

}  // namespace
}  // namespace brund::mcp
