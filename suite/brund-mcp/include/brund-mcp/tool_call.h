// The frame around every tools/call: the tool's arguments, the sensitive-data
// rules (the assistant's confirmation, the apps' sharing switches and the
// question to the user) and the wrapping of the handler's text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brund-json/json.h"
#include "brund-mcp/jsonrpc.h"
#include "brund-mcp/server.h"

namespace brund::mcp {

// Whether a call may show each kind of sensitive data, and why not.
struct ConsentOutcome {
    bool allow_financial = false;
    bool allow_meeting = false;
    std::optional<std::string> refusal;
};

// Settles the needed kinds: their apps' switches, else a question when the
// client can ask. Nothing needed allows nothing and refuses nothing.
ConsentOutcome mcp_consent_check(McpServerState& state, McpSession& session, bool need_financial,
                                 bool need_meeting, std::string_view tool);

// A string member of `arguments`; none when absent or of another type.
std::optional<std::string> json_str_arg(const json::Value& arguments, std::string_view key);
// A string member of `arguments`, none when absent or null; another type is
// an error text naming the key and what it was given.
std::expected<std::optional<std::string>, std::string> json_string_checked(const json::Value& arguments,
                                                                           std::string_view key);

// The built-in handler of `tool`, run under the frame's rules; the catalogue
// tools only.
std::optional<ToolHandler> builtin_tool_handler(std::string_view tool);

// tools/call: -32602 "Invalid params: missing tool name" when `params` names
// no tool; every other outcome is a ToolResult.
std::expected<json::Value, RpcError> mcp_tool_call(McpServerState& state, McpSession& session,
                                                   const McpExtensions& extensions,
                                                   const json::Value& params);

}  // namespace brund::mcp
