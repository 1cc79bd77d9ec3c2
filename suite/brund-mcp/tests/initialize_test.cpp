/*
 * Checks the answer mcp_initialize gives to a client's handshake, the flags it leaves on the
 * server state, and the instruction text compiled into the binary. Each handshake case parses a
 * JSON literal into the request parameters, passes it on together with a McpServerState, and
 * compares either the returned value or the state's elicitation, roots and ui_extension flags. The
 * table tests build a new state per row so that no flag carries over, while one test reuses a
 * single state to see a later handshake overwrite an earlier one.
 */
#include "brund-mcp/initialize.h"

#include <gtest/gtest.h>

#include "brund-mcp/assets.h"

namespace brund::mcp {
namespace {

using json::Value;

// Takes the parse result without a check, so the literals must be well-formed JSON. The text null
// is well-formed and reaches mcp_initialize as a null value.
Value params(std::string_view text) {
    return json::parse(text).value();
}

// mcp_initialize writes into the state it is given, so a reused one could hide a flag that a row
// failed to clear or set.
McpServerState fresh_state() {
    return McpServerState{.env = Env::for_test(), .container = "/nowhere", .container_is_default = false};
}

TEST(Initialize, ProtocolVersionIsEchoedOnlyWhenKnown) {
    // The version must match as a whole string. A trailing space, a number, a missing key and
    // parameters that are null or an array get the same answer as the unknown 2099-01-01, namely
    // 2025-06-18.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-03-26 "})", "2025-06-18"},
        {R"({"protocolVersion":20250326})", "2025-06-18"},
        {R"({})", "2025-06-18"},
        {R"(null)", "2025-06-18"},
        {R"([1])", "2025-06-18"},
    };
    for (const auto& [text, version] : cases) {
        auto state = fresh_state();
        EXPECT_EQ(mcp_initialize(state, params(text))["protocolVersion"], version) << text;
    }
}

TEST(Initialize, CapabilityFlagsNeedObjectsAndTheExactViewType) {
    struct Case {
        const char* params;
        bool elicitation, roots, ui;
    };
    // A flag needs an object under its key: {} counts, while true, null or an array around the
    // object does not. The view type must stand in a mimeTypes array in exactly this spelling.
    // Other entries, even the number 7, are passed over.
    const Case cases[] = {
        {R"({"capabilities":{"elicitation":{}}})", true, false, false},
        {R"({"capabilities":{"elicitation":true}})", false, false, false},
        {R"({"capabilities":{"elicitation":null,"roots":{"listChanged":true}}})", false, true, false},
        {R"({"capabilities":[{"elicitation":{}}]})", false, false, false},
        {R"({"capabilities":{"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html"]}}}})",
         false, false, false},
        {R"({"capabilities":{"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["TEXT/HTML;PROFILE=MCP-APP"]}}}})",
         false, false, false},
        {R"({"capabilities":{"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":"text/html;profile=mcp-app"}}}})",
         false, false, false},
        {R"({"capabilities":{"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":[7,"application/json","text/html;profile=mcp-app"]}}}})",
         false, false, true},
    };
    for (const auto& c : cases) {
        auto state = fresh_state();
        mcp_initialize(state, params(c.params));
        EXPECT_EQ(state.elicitation, c.elicitation) << c.params;
        EXPECT_EQ(state.roots, c.roots) << c.params;
        EXPECT_EQ(state.ui_extension, c.ui) << c.params;
    }
}

TEST(Initialize, OfferedCapabilitiesFollowTheViewExtension) {
    auto state = fresh_state();
    const Value plain = mcp_initialize(state, params("{}"));
    // Comparing the dumped text pins the whole object, so a resources or extensions key offered
    // without the view type would fail here.
    EXPECT_EQ(json::dump(plain["capabilities"]),
              R"({"prompts":{"listChanged":false},"tools":{"listChanged":false}})");
    EXPECT_EQ(plain["serverInfo"], (Value{{"name", "brund"}, {"version", "1.8.1"}}));
    EXPECT_EQ(plain["instructions"], std::string(assets::instructions));

    const Value with_ui = mcp_initialize(
        state,
        params(
            R"({"capabilities":{"elicitation":{},"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}}},"clientInfo":{"name":"x","version":"9"}})"));
    EXPECT_EQ(
        json::dump(with_ui["capabilities"]),
        R"({"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}},"prompts":{"listChanged":false},"resources":{"listChanged":false},"tools":{"listChanged":false}})");
    EXPECT_EQ(with_ui["serverInfo"]["name"], "brund");
    EXPECT_TRUE(state.ui_extension && state.elicitation);

    // A second handshake replaces what the first declared.
    mcp_initialize(state, params(R"({"capabilities":{"roots":{}}})"));
    EXPECT_FALSE(state.ui_extension || state.elicitation);
    EXPECT_TRUE(state.roots);
}

TEST(Instructions, CompiledInWholeWithoutFinalLineEnd) {
    const auto text = assets::instructions;
    EXPECT_TRUE(text.starts_with("brund is a personal work suite. Wesk (app \"wesk\") does TIME-TRACKING"));
    // The text stops at the full stop, so no line end follows it.
    EXPECT_TRUE(text.ends_with("tell the user they can start it from the app or its Ctrl/Cmd+K palette."));
    EXPECT_NE(
        text.find("Writes: the server reads the local suite data; invoke_action and setup_tracking write."),
        std::string_view::npos);
    // Non-ASCII punctuation survives byte for byte.
    EXPECT_NE(text.find("timers and manual entries \xE2\x80\x94 NOT a countdown"), std::string_view::npos);
    EXPECT_NE(text.find("\n\xE2\x80\xA2 norv / meetings: for \"letzten Meetings\""), std::string_view::npos);
    // Counts bytes, so the dash and the bullet above take three each. A change to the instruction
    // text has to change this number with it.
    EXPECT_EQ(text.size(), 4366u);
}

}  // namespace
}  // namespace brund::mcp
