/*
 * Supplies the list of MCP tools from a JSON text built into the program, and links tools to the
 * views meant for their results.
 */
#include "brund-mcp/tool_catalogue.h"

#include <cstdlib>

#include "brund-mcp/assets.h"

namespace brund::mcp {

using json::Value;

const Value& mcp_tool_list() {
    // The catalogue is compiled in, so a text that does not parse is a
    // broken build, not a condition to serve around.
    static const Value tools = [] {
        auto parsed = json::parse(assets::tool_catalogue);
        if (!parsed || !parsed->is_array()) std::abort();
        return std::move(*parsed);
    }();
    return tools;
}

std::string_view tool_view_uri(std::string_view tool) {
    if (tool == "search") return "ui://brund/search-results.html";
    if (tool == "get_meeting_transcript") return "ui://brund/meeting-recap.html";
    if (tool == "list_nodes" || tool == "get_engagement_summary") return "ui://brund/time-entries.html";
    return {};
}

// Works on its own copy, so a caller can pass the shared list from mcp_tool_list without changing
// it. Tools without a view are left as they are.
Value tool_view_links(Value tools) {
    if (!tools.is_array()) return tools;
    for (auto& tool : tools) {
        if (!tool.is_object()) continue;
        auto name = tool.find("name");
        if (name == tool.end() || !name->is_string()) continue;
        const auto uri = tool_view_uri(name->get_ref<const std::string&>());
        if (uri.empty()) continue;
        // Replaces any _meta the tool already had, and states the same link in a nested and a flat
        // form.
        tool["_meta"] =
            Value{{"ui", Value{{"resourceUri", std::string(uri)}}}, {"ui/resourceUri", std::string(uri)}};
    }
    return tools;
}

}  // namespace brund::mcp
