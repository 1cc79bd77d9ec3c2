// Texts built into the program from the files under assets/, byte for byte.
#pragma once

#include <string_view>

namespace brund::mcp::assets {

// The block of rules every prompt message ends with, and the prompt bodies
// ("{}" marks where the cleaned argument goes).
extern const std::string_view prompt_rules;
extern const std::string_view prompt_week_review;
extern const std::string_view prompt_prepare_invoice;
extern const std::string_view prompt_meeting_follow_up;

// The hook script installed as ~/.wesk/wesk-agent-hook.sh.
extern const std::string_view hook_script;

}  // namespace brund::mcp::assets
