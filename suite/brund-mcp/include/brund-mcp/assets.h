// Texts compiled in from suite/brund-mcp/assets/ byte for byte.
#pragma once

#include <string_view>

namespace brund::mcp::assets {

// What initialize hands the assistant (no line feed at its end).
extern const std::string_view instructions;
// The JSON array of the ten tools as tools/list shows them.
extern const std::string_view tool_catalogue;

}  // namespace brund::mcp::assets
