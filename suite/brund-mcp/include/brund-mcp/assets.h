// Texts compiled in from suite/brund-mcp/assets/ byte for byte.
#pragma once

#include <string_view>

namespace brund::mcp::assets {

// What initialize hands the assistant (no line feed at its end).
extern const std::string_view instructions;
// The JSON array of the ten tools as tools/list shows them.
extern const std::string_view tool_catalogue;

// The block of rules every prompt message ends with, and the prompt bodies
// ("{}" marks where the cleaned argument goes).
extern const std::string_view prompt_rules;
extern const std::string_view prompt_week_review;
extern const std::string_view prompt_prepare_invoice;
extern const std::string_view prompt_meeting_follow_up;

// The hook script installed as ~/.wesk/wesk-agent-hook.sh.
extern const std::string_view hook_script;

// The page layout of the views with its markers, the shared style and
// script, and each view's own script.
extern const std::string_view view_page_html;
extern const std::string_view view_common_css;
extern const std::string_view view_common_js;
extern const std::string_view view_search_results_js;
extern const std::string_view view_meeting_recap_js;
extern const std::string_view view_time_entries_js;

}  // namespace brund::mcp::assets
