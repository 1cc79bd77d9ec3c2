/*
 * Builds the table of MCP request handlers and runs one session over two file descriptors.
 * mcp_stdio_serve creates the server state, gives the handler table to the session and stays in
 * serve until the session ends. The handlers share that state by reference and look at it anew on
 * each request. Prompts and resources come from optional callbacks in the extensions; without them
 * the lists are empty and single lookups answer with an RPC error.
 */
#include "brund-mcp/server.h"

#include "brund-graph/container.h"
#include "brund-mcp/initialize.h"
#include "brund-mcp/tool_call.h"
#include "brund-mcp/tool_catalogue.h"

namespace brund::mcp {

using json::Value;

// Wraps the text as the single entry of the content array. A tool that failed still gives an
// ordinary result, with isError set, and not an RPC error. The result is taken by value so that
// its text can be moved.
Value tool_result_json(ToolResult result) {
    Value content = Value::object();
    content["text"] = std::move(result.text);
    content["type"] = "text";
    Value answer = Value::object();
    answer["content"] = Value::array();
    answer["content"].push_back(std::move(content));
    answer["isError"] = result.is_error;
    return answer;
}

namespace {

// Gives an empty string when params is no object or "uri" is missing or no string. The value only
// completes an error message, so it needs no error of its own.
std::string uri_of(const Value& params) {
    if (params.is_object()) {
        auto uri = params.find("uri");
        if (uri != params.end() && uri->is_string()) return uri->get<std::string>();
    }
    return {};
}

std::string prompt_name_of(const Value& params) {
    if (params.is_object()) {
        auto name = params.find("name");
        if (name != params.end() && name->is_string()) return name->get<std::string>();
    }
    return {};
}

}  // namespace

// The handlers capture state and extensions by reference, so both must outlive the returned map
// and any copy of it. The transparent comparator std::less<> allows lookups by string_view without
// building a std::string.
std::map<std::string, MethodHandler, std::less<>> mcp_methods(McpServerState& state,
                                                              const McpExtensions& extensions) {
    using Result = std::expected<Value, RpcError>;
    std::map<std::string, MethodHandler, std::less<>> methods;
    methods["initialize"] = [&state](McpSession&, const Value& params) -> Result {
        return mcp_initialize(state, params);
    };
    methods["tools/list"] = [&state](McpSession&, const Value&) -> Result {
        // Read per request and not when the table is built, so a change to the flag after that
        // point still takes effect.
        if (state.ui_extension) return Value{{"tools", tool_view_links(mcp_tool_list())}};
        return Value{{"tools", mcp_tool_list()}};
    };
    methods["tools/call"] = [&state, &extensions](McpSession& session, const Value& params) -> Result {
        return mcp_tool_call(state, session, extensions, params);
    };
    methods["prompts/list"] = [&state, &extensions](McpSession&, const Value&) -> Result {
        return Value{{"prompts", extensions.prompts ? extensions.prompts(state) : Value::array()}};
    };
    methods["prompts/get"] = [&state, &extensions](McpSession&, const Value& params) -> Result {
        if (extensions.prompt_get) return extensions.prompt_get(state, params);
        return std::unexpected(RpcError{-32602, "Invalid params: unknown prompt: " + prompt_name_of(params)});
    };
    methods["resources/list"] = [&state, &extensions](McpSession&, const Value&) -> Result {
        // The list needs both the flag and the callback, while resources/read below depends on its
        // callback alone.
        if (!state.ui_extension || !extensions.resources) return Value{{"resources", Value::array()}};
        return Value{{"resources", extensions.resources(state)}};
    };
    methods["resources/read"] = [&state, &extensions](McpSession&, const Value& params) -> Result {
        if (extensions.resource_read) return extensions.resource_read(state, params);
        return std::unexpected(RpcError{-32002, "Resource not found: " + uri_of(params)});
    };
    return methods;
}

std::expected<void, IoError> mcp_stdio_serve(const Env& env, const std::filesystem::path& container,
                                             const McpExtensions& extensions, int input_fd, int output_fd) {
    // Declared before the session, and so destroyed after it, because the session's handlers hold
    // references to this state.
    McpServerState state{.env = env,
                         .container = container,
                         .container_is_default = graph::container_is_default(env, container)};
    McpSession session(input_fd, output_fd, mcp_methods(state, extensions));
    env.log({LogLevel::Debug, "serving on standard input", "", container.string()});
    auto served = session.serve();
    env.log(
        {LogLevel::Debug, served ? "input ended" : "session stopped: " + served.error().message(), "", ""});
    return served;
}

}  // namespace brund::mcp
