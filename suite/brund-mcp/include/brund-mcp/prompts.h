// The prompts the server offers: ready-made user messages that tell the
// assistant which tools to call, each ending with the same rules.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brund-json/json.h"
#include "brund-mcp/jsonrpc.h"

namespace brund::mcp {

// Longest cleaned prompt argument, in characters.
inline constexpr std::size_t max_prompt_argument_chars = 200;

// The prompts/list array: every prompt with its name, title, description
// and declared arguments.
json::Value mcp_prompt_list();

// {"description", "messages": [one user message]}, or -32602 for a missing
// name, an unknown prompt or a missing required argument.
std::expected<json::Value, RpcError> mcp_prompt_get(const json::Value& params);

// The argument `name` of `arguments` when it is a string: control characters
// turned into spaces, white space collapsed, cut at 200 characters; none when
// that leaves nothing.
std::optional<std::string> prompt_argument_text(const json::Value& arguments, std::string_view name);

}  // namespace brund::mcp
