// Arguments of the commands on the suite: search, actions, contacts and the assistant clients' configuration.
#include "command_families.h"

namespace norv::command_families {

// The two action commands share one shape, actionId and then paramsJson. The parameters are
// declared as Text, so this table checks nothing about the JSON inside them. install_mcp and
// uninstall_mcp use the narrower McpClient type for their client, and no argument in this family
// is optional.
Family suite() {
    static constexpr ArgumentRow rows[] = {
        {"install_mcp", "client", ArgType::McpClient},
        {"invoke_suite_action", "actionId", ArgType::Text},
        {"invoke_suite_action", "paramsJson", ArgType::Text},
        {"open_suite_ask_link", "rowId", ArgType::Text},
        {"run_suite_own_action", "actionId", ArgType::Text},
        {"run_suite_own_action", "paramsJson", ArgType::Text},
        {"suggested_organization", "attendees", ArgType::TextList},
        {"suite_search", "query", ArgType::Text},
        {"uninstall_mcp", "client", ArgType::McpClient},
    };

    static constexpr std::string_view without_arguments[] = {
        "mcp_status", "refresh_suite_contacts", "suite_commands", "suite_intent_availability", "suite_status",
    };

    return {rows, without_arguments};
}

}  // namespace norv::command_families
