// The MCP server's session: what it remembers of the client, the frame every
// handler gets, and the registration points through which the tools, prompts,
// views and commands are plugged into the dispatch.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "brund-json/json.h"
#include "brund-mcp/jsonrpc.h"
#include "brund-mcp/meeting_reader.h"
#include "brund-support/env.h"
#include "brund-support/io_error.h"

namespace brund::mcp {

// Told at initialize and in the version text.
inline constexpr std::string_view server_version = "1.8.1";

// One per session; handlers get it by reference.
struct McpServerState {
    Env env;
    std::filesystem::path container;
    bool container_is_default = true;
    // What the last initialize declared; all false before the first one.
    bool elicitation = false;
    bool roots = false;
    bool ui_extension = false;
    // Keeps norv's meeting database open across get_meeting_transcript calls.
    MeetingReader meeting_reader{};
    // How long invoke_action waits for the owning program to run a request,
    // and for the user to confirm it in that program's window.
    std::chrono::milliseconds action_wait = std::chrono::seconds(8);
    std::chrono::milliseconds in_app_action_wait = std::chrono::seconds(45);
};

// The result of every tools/call that names a tool: one text item.
struct ToolResult {
    std::string text;
    bool is_error = false;
};
// {"content": [{"text", "type": "text"}], "isError"}
// (the text is moved, not copied: a transcript is long).
json::Value tool_result_json(ToolResult result);

// What a tool's handler is given.
struct ToolCall {
    McpServerState& state;
    // For questions to the client (elicitation, roots).
    McpSession& session;
    std::string_view name;
    // Always an object (an absent or non-object `arguments` is empty).
    const json::Value& arguments;
    // `sensitive_data_confirmed` was the JSON value true.
    bool sensitive_confirmed = false;
};
using ToolHandler = std::function<ToolResult(ToolCall&)>;

using RequestHandler =
    std::function<std::expected<json::Value, RpcError>(McpServerState&, const json::Value& params)>;
using ListHandler = std::function<json::Value(const McpServerState&)>;

// A short command of the program (the words after the command word in, the
// exit status out). Its standard streams are the process's.
struct CommandStreams {
    int in = 0;
    int out = 1;
    int err = 2;
};
using Command = std::function<int(const Env&, const CommandStreams&, std::span<const std::string> args)>;

// The pieces beyond the built-in tools. An empty member answers as a server
// without that piece: no prompts, no views, "Unknown prompt" or "Resource
// not found" for a get or read.
struct McpExtensions {
    // By tool name; a handler here replaces the built-in one of that name.
    // Tools the catalogue does not list are never called.
    std::map<std::string, ToolHandler, std::less<>> tools;
    // The array of prompts/list.
    ListHandler prompts;
    // prompts/get with its params.
    RequestHandler prompt_get;
    // The array of resources/list, asked only when the client declared the
    // UI extension.
    ListHandler resources;
    // resources/read with its params.
    RequestHandler resource_read;
    // By command word ("statusline", "remote", ...).
    std::map<std::string, Command, std::less<>> commands;
};

// The handlers this build plugs in: the one place where pieces are wired.
McpExtensions mcp_extensions();

// The method table of one session over `state`: initialize, tools/*,
// prompts/*, resources/*. Both must outlive the session.
std::map<std::string, MethodHandler, std::less<>> mcp_methods(McpServerState& state,
                                                              const McpExtensions& extensions);

// Serves one session on `input_fd` and `output_fd` until the input ends.
std::expected<void, IoError> mcp_stdio_serve(const Env& env, const std::filesystem::path& container,
                                             const McpExtensions& extensions, int input_fd = 0,
                                             int output_fd = 1);

}  // namespace brund::mcp
