#include "brund-mcp/server.h"
#include "brund-mcp/session_log.h"

namespace brund::mcp {

// Pieces that are not built yet stay out: the dispatch then answers as a
// server without them.
McpExtensions mcp_extensions() {
    McpExtensions extensions;
    extensions.commands["agent-hook-emit"] = agent_hook_emit;
    return extensions;
}

}  // namespace brund::mcp
