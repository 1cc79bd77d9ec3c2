// The HTML views the server offers as ui:// resources: clients that show
// them fetch a document and hand it a tool's result. Each document is joined
// anew at every read from the texts built into the program.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brund-json/json.h"
#include "brund-mcp/jsonrpc.h"

namespace brund::mcp {

inline constexpr std::string_view view_mime_type = "text/html;profile=mcp-app";

// {"ui": {"csp": {...four empty lists...}, "prefersBorder": true}}
json::Value view_resource_meta();

// The resources/list array: the three views with uri, name, description,
// mimeType and _meta.
json::Value view_resource_list();

// The document of the view at `uri` (an exact match), none for others.
std::optional<std::string> view_document(std::string_view uri);

// {"contents": [{uri, mimeType, text, _meta}]} for a known address.
std::optional<json::Value> mcp_ui_resource(std::string_view uri);

// resources/read: -32602 without a string uri, -32002 for an unknown one.
std::expected<json::Value, RpcError> mcp_resource_read(const json::Value& params);

}  // namespace brund::mcp
