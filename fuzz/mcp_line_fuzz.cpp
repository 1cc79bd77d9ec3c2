// One line of the MCP server's input, as a client may send any bytes. Every
// line gets at most one reply, and a reply is one compact JSON value: an
// object with "jsonrpc" "2.0" or an array of such objects. The session has
// the server's own methods, less tools/call, which reads and writes stores.
#include "brund-json/json.h"
#include "brund-mcp/jsonrpc.h"
#include "brund-mcp/server.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = norv::fuzz::as_text(data, size);
    static const brund::mcp::McpExtensions extensions;
    brund::mcp::McpServerState state{
        .env = brund::Env::for_test(), .container = "/nonexistent/brund-fuzz", .container_is_default = false};
    auto methods = brund::mcp::mcp_methods(state, extensions);
    methods.erase("tools/call");
    brund::mcp::McpSession session(-1, -1, std::move(methods));
    const auto reply = session.handle_line(text);
    if (!reply) return 0;
    FUZZ_CHECK(reply->find('\n') == std::string::npos, *reply);
    const auto value = brund::json::parse(*reply);
    FUZZ_CHECK(value.has_value(), *reply);
    auto well_formed = [](const brund::json::Value& v) {
        return v.is_object() && v.contains("jsonrpc") && v["jsonrpc"] == "2.0" && v.contains("id");
    };
    if (value->is_array()) {
        FUZZ_CHECK(!value->empty(), *reply);
        for (const auto& element : *value) FUZZ_CHECK(well_formed(element), *reply);
    } else {
        FUZZ_CHECK(well_formed(*value), *reply);
    }
    return 0;
}
