// The two questions the server puts to the AI client during a tool call: a
// yes-or-no question to the user, and the client's workspace folders. Callers
// check the client's capability first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brund-mcp/action_tools.h"
#include "brund-mcp/jsonrpc.h"

namespace brund::mcp {

// Asks through "elicitation/create" with one boolean `allow`. An answer
// "accept" is Allowed unless content.allow is false; any other action
// ("decline", "cancel": the question dismissed) and the client withdrawing
// the question are Declined; no answer, an error answer or a result without
// an action is NoAnswer.
Consent mcp_elicit(McpSession& session, const std::string& message);

// The local folders of the client's "roots/list" answer, in order; none when
// it gave no usable answer (distinct from an empty list).
std::optional<std::vector<std::string>> mcp_roots_list(McpSession& session);

// "file:///p" or "file://localhost/p" (any case of localhost) to the
// percent-decoded path; "/C:/x" becomes "C:/x". None for anything else, a
// bad escape or a path that is not UTF-8.
std::optional<std::string> file_uri_to_path(std::string_view uri);

}  // namespace brund::mcp
