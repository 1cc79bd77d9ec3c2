// The answer to initialize and the three facts about the client it records.
#pragma once

#include "brund-json/json.h"
#include "brund-mcp/server.h"

namespace brund::mcp {

struct ClientCapabilities {
    bool elicitation = false;
    bool roots = false;
};

// `capabilities.elicitation` and `capabilities.roots` being objects.
ClientCapabilities client_capabilities_read(const json::Value& params);
// `capabilities.extensions["io.modelcontextprotocol/ui"].mimeTypes` holding
// exactly "text/html;profile=mcp-app".
bool ui_extension_declared(const json::Value& params);

// Overwrites the state's three flags from `params` and answers
// {capabilities, instructions, protocolVersion, serverInfo}. Never fails: an
// unknown or missing version gets "2025-06-18".
json::Value mcp_initialize(McpServerState& state, const json::Value& params);

}  // namespace brund::mcp
