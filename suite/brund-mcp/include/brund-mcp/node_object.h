// How this server shows a graph node to an assistant, and the one place where
// financial details and meeting content are withheld unless the call may show
// them.
#pragma once

#include <string_view>

#include "brund-graph/nodes.h"
#include "brund-json/json.h"

namespace brund::mcp {

// What one tool run may show, and which sensitive kinds it met (set while
// rendering, shown or withheld alike; never cleared here).
struct SensitiveAccess {
    bool show_financial = false;
    bool show_meeting = false;
    bool met_financial = false;
    bool met_meeting = false;
};

inline constexpr std::string_view financial_withheld_text =
    "financial details need sensitive_data_confirmed: true and the user's permission (sorle setting \"Share "
    "content with AI assistants\" or a confirmation in the AI client)";
inline constexpr std::string_view meeting_withheld_text =
    "meeting content needs sensitive_data_confirmed: true and the user's permission (norv setting \"Share "
    "content with AI assistants\" or a confirmation in the AI client)";

// Offers, assets, invoices and expenses (financial details); tasks and
// decisions (meeting content). Type texts compared exactly.
bool is_financial_type(std::string_view type);
bool is_meeting_content_type(std::string_view type);

// The node object: urn, type, app, title, subtitle, timestamp (RFC 3339 UTC,
// three fraction digits), props (the parsed propsJSON). A node whose kind may
// not be shown loses subtitle and props (a task or decision its title too)
// and carries "redacted" with the reason. Never fails.
json::Value node_redact(SensitiveAccess& access, const graph::GraphNode& node);

}  // namespace brund::mcp
