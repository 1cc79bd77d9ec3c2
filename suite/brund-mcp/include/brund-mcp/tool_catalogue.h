// The tools that tools/list offers.
#pragma once

#include <string_view>

#include "brund-json/json.h"

namespace brund::mcp {

// The ten tool objects in their fixed order.
const json::Value& mcp_tool_list();

// The view of a tool's results, for clients that show views; empty for the
// tools without one.
std::string_view tool_view_uri(std::string_view tool);

// The list with `_meta` = {"ui": {"resourceUri": U}, "ui/resourceUri": U}
// added to every tool that has a view.
json::Value tool_view_links(json::Value tools);

}  // namespace brund::mcp
