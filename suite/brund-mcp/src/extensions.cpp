/*
 * Builds the table through which the MCP server reaches its additional commands, tools, prompts
 * and resources. Most entries point straight at the function that does the work or wrap it in a
 * lambda that drops the unused server state. Setup tracking needs an adapter, because it works on
 * a context of its own instead of a tool call.
 */
#include "brund-mcp/client_requests.h"
#include "brund-mcp/prompts.h"
#include "brund-mcp/remote_switch.h"
#include "brund-mcp/server.h"
#include "brund-mcp/session_log.h"
#include "brund-mcp/setup_tracking.h"
#include "brund-mcp/statusline.h"
#include "brund-mcp/views.h"

namespace brund::mcp {
namespace {

ToolResult setup_tracking_tool(ToolCall& call) {
    SetupTrackingContext context{
        call.state.env,
        call.state.container,
        call.state.container_is_default,
        call.state.elicitation,
        call.state.roots,
        [&call](const std::string& message) { return mcp_elicit(call.session, message); },
        [&call]() -> std::optional<std::vector<std::filesystem::path>> {
            auto roots = mcp_roots_list(call.session);
            // Passes the missing answer on as nullopt, so that it stays distinct from an empty
            // list of folders.
            if (!roots) return std::nullopt;
            return std::vector<std::filesystem::path>(roots->begin(), roots->end());
        },
        std::nullopt,
    };
    return mcp_setup_tracking_call(context, call.arguments);
}

}  // namespace

McpExtensions mcp_extensions() {
    McpExtensions extensions;
    extensions.commands["agent-hook-emit"] = agent_hook_emit;
    extensions.commands["statusline"] = statusline_command;
    extensions.commands["remote"] = remote_command;
    extensions.tools["setup_tracking"] = setup_tracking_tool;
    extensions.prompts = [](const McpServerState&) { return mcp_prompt_list(); };
    extensions.prompt_get = [](McpServerState&, const json::Value& params) { return mcp_prompt_get(params); };
    extensions.resources = [](const McpServerState&) { return view_resource_list(); };
    extensions.resource_read = [](McpServerState&, const json::Value& params) {
        return mcp_resource_read(params);
    };
    return extensions;
}

}  // namespace brund::mcp
