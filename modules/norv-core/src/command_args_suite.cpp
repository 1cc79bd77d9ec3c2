// Arguments of the commands on the suite: search, actions, contacts and the assistant clients' configuration.
#include "command_families.h"

namespace norv::command_families {

namespace {

constexpr ArgumentRow rows[] = {
    {"install_mcp", "client", ArgType::mcp_client},
    {"invoke_suite_action", "actionId", ArgType::text},
    {"invoke_suite_action", "paramsJson", ArgType::text},
    {"open_suite_ask_link", "rowId", ArgType::text},
    {"run_suite_own_action", "actionId", ArgType::text},
    {"run_suite_own_action", "paramsJson", ArgType::text},
    {"suggested_organization", "attendees", ArgType::text_list},
    {"suite_search", "query", ArgType::text},
    {"uninstall_mcp", "client", ArgType::mcp_client},
};

constexpr std::string_view without_arguments[] = {
    "mcp_status", "refresh_suite_contacts", "suite_commands", "suite_intent_availability", "suite_status",
};

}  // namespace

Family suite() {
    return {rows, without_arguments};
}

}  // namespace norv::command_families
