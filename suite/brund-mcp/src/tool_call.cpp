/*
 * Serves the tool calls of an MCP client: a call is matched to a handler by name, its arguments
 * are checked, and the outcome goes back as a tool result whose flag tells errors from answers.
 * For sensitive content the assistant must first state that the user confirmed; then the sharing
 * switches or a question to the user decide. Queries over mixed content withhold what is not
 * allowed and still answer, while tools asked for wholly sensitive content refuse outright.
 */
#include "brund-mcp/tool_call.h"

#include <algorithm>
#include <array>
#include <functional>

#include "brund-graph/ai_sharing.h"
#include "brund-graph/json_text.h"
#include "brund-mcp/action_tools.h"
#include "brund-mcp/client_requests.h"
#include "brund-mcp/graph_tools.h"
#include "brund-mcp/meeting_reader.h"
#include "brund-mcp/project_tools.h"
#include "brund-mcp/tool_catalogue.h"
#include "brund-support/text.h"

namespace brund::mcp {

using graph::GraphError;
using json::Value;

namespace {

constexpr std::string_view financial_kind = "sorle financial data (invoices, offers, receipts, assets)";
constexpr std::string_view meeting_kind = "norv meeting content (transcripts, summaries, tasks, decisions)";
constexpr std::string_view switch_name = "Share content with AI assistants";

// Error texts quote what came from outside (store messages, paths): they
// are made UTF-8 here.
ToolResult fail(std::string text) {
    if (!is_utf8(text)) text = to_valid_utf8(text);
    return {std::move(text), true};
}

ToolResult from_graph(std::expected<std::string, GraphError> outcome) {
    if (!outcome) return fail("Error: " + outcome.error().message());
    return {std::move(*outcome), false};
}

// The argument under `key`; none when absent or JSON null, which leaves the
// default.
const Value* argument(const ToolCall& call, std::string_view key) {
    auto it = call.arguments.find(key);
    return it == call.arguments.end() || it->is_null() ? nullptr : &*it;
}

std::string type_name(const Value& value) {
    if (value.is_string()) return "a string";
    if (value.is_boolean()) return "a boolean";
    if (value.is_array()) return "an array";
    if (value.is_object()) return "an object";
    if (value.is_number()) return "a number";
    return "null";
}

// Absence gets its own message here, because json_string_checked reports an absent or null value
// as none and not as an error. The same test makes the double dereference at the end valid. An
// empty string counts as present.
std::expected<std::string, std::string> required_string(const ToolCall& call, std::string_view key) {
    const Value* value = argument(call, key);
    if (!value) return std::unexpected("Missing '" + std::string(key) + "'.");
    auto text = json_string_checked(call.arguments, key);
    if (!text) return std::unexpected(std::move(text).error());
    return std::move(**text);
}

// A whole number in [low, high] (no upper end when `high` is none).
std::expected<std::int64_t, std::string> int_arg(const ToolCall& call, std::string_view key,
                                                 std::int64_t fallback, std::int64_t low,
                                                 std::optional<std::int64_t> high) {
    const Value* value = argument(call, key);
    if (!value) return fallback;
    std::optional<std::int64_t> number;
    // Unsigned values are tested before the cast, as those above INT64_MAX do not fit the signed
    // type. A value such as 5.0 is held as a float, so number stays empty and it is rejected just
    // as a string is.
    if (value->is_number_unsigned()) {
        if (value->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
            number = static_cast<std::int64_t>(value->get<std::uint64_t>());
    } else if (value->is_number_integer()) {
        number = value->get<std::int64_t>();
    }
    if (number && *number >= low && (!high || *number <= *high)) return *number;
    // For segment_offset, with low 0 and no high, -1 gives "'segment_offset' must be a whole
    // number, 0 or more, not -1."; for a value that is no number, its type is named instead.
    std::string range = high ? " from " + std::to_string(low) + " to " + std::to_string(*high)
                             : ", " + std::to_string(low) + " or more";
    return std::unexpected("'" + std::string(key) + "' must be a whole number" + range + ", not " +
                           (value->is_number() ? json::dump(*value) : type_name(*value)) + ".");
}

std::expected<bool, std::string> bool_arg(const ToolCall& call, std::string_view key, bool fallback) {
    const Value* value = argument(call, key);
    if (!value) return fallback;
    if (!value->is_boolean())
        return std::unexpected("'" + std::string(key) + "' must be true or false, not " + type_name(*value) +
                               ".");
    return value->get<bool>();
}

// An array of strings; none means all.
std::expected<std::vector<std::string>, std::string> string_list(const ToolCall& call, std::string_view key) {
    // An empty array gives the same result as an absent argument, and one item of another type
    // rejects the whole list.
    const Value* value = argument(call, key);
    std::vector<std::string> out;
    if (!value) return out;
    const std::string wrong = "'" + std::string(key) + "' must be an array of strings.";
    if (!value->is_array()) return std::unexpected(wrong);
    for (const auto& item : *value) {
        if (!item.is_string()) return std::unexpected(wrong);
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Runs a query that marks which sensitive kinds it met: when the assistant
// confirmed, a first run learns what the answer holds, the user is asked for
// exactly that, and a second run shows what was allowed. A refusal only
// withholds; the answer is no error.
using AccessQuery = std::function<std::expected<std::string, GraphError>(SensitiveAccess&)>;
ToolResult sensitive_run(ToolCall& call, const AccessQuery& query) {
    SensitiveAccess access;
    // Without the assistant's confirmation the query runs once with a default access, and nobody
    // is asked.
    if (call.sensitive_confirmed) {
        // The probe's text is dropped and only its met flags are used, so the query must be
        // repeatable. If the probe met only meeting content, financial data stays withheld in the
        // second run even if an invoice turned up in between.
        SensitiveAccess probe;
        probe.show_financial = true;
        probe.show_meeting = true;
        if (auto first = query(probe); !first) return fail("Error: " + first.error().message());
        const auto consent =
            mcp_consent_check(call.state, call.session, probe.met_financial, probe.met_meeting, call.name);
        access.show_financial = consent.allow_financial;
        access.show_meeting = consent.allow_meeting;
    }
    return from_graph(query(access));
}

// The context points to access, which is how a query can report the kinds it met; access must
// outlive the context.
GraphToolContext graph_context(const ToolCall& call, SensitiveAccess& access) {
    return {call.state.env, call.state.container, &access};
}

ToolResult tool_search(ToolCall& call) {
    auto query = required_string(call, "query");
    if (!query) return fail(query.error());
    const auto limit = int_arg(call, "limit", default_search_limit, 1, max_search_limit);
    if (!limit) return fail(limit.error());
    // The lambda refers to locals of this function, which holds because sensitive_run finishes its
    // runs before it returns.
    return sensitive_run(call, [&](SensitiveAccess& access) {
        return graph_search(graph_context(call, access), *query, *limit);
    });
}

ToolResult tool_get_node(ToolCall& call) {
    auto urn = required_string(call, "urn");
    if (!urn) return fail(urn.error());
    return sensitive_run(
        call, [&](SensitiveAccess& access) { return graph_get_node(graph_context(call, access), *urn); });
}

ToolResult tool_traverse(ToolCall& call) {
    auto from = required_string(call, "from");
    if (!from) return fail(from.error());
    const auto edge_types = string_list(call, "edge_types");
    if (!edge_types) return fail(edge_types.error());
    const auto depth = int_arg(call, "depth", default_traverse_depth, 1, max_traverse_depth);
    if (!depth) return fail(depth.error());
    return sensitive_run(call, [&](SensitiveAccess& access) {
        return graph_traverse(graph_context(call, access), *from, *edge_types, *depth);
    });
}

ToolResult tool_list_projects(ToolCall& call) {
    const auto active_only = bool_arg(call, "active_only", true);
    if (!active_only) return fail(active_only.error());
    return sensitive_run(call, [&](SensitiveAccess& access) {
        return mcp_list_projects(call.state.env, call.state.container, access, *active_only);
    });
}

// Decides which types need the financial confirmation in tool_list_nodes. A new financial entry in
// node_types must be added here too, or it would be listed without that step.
bool is_financial_list(std::string_view type) {
    return type == "invoice" || type == "offer" || type == "expense" || type == "asset";
}

constexpr std::array<std::string_view, 10> node_types{"meeting", "timeentry", "invoice", "offer", "expense",
                                                      "asset",   "contact",   "call",    "task",  "decision"};

ToolResult tool_list_nodes(ToolCall& call) {
    auto type = required_string(call, "node_type");
    if (!type) return fail(type.error());
    // Checked before anything about consent, so a mistyped type gets the list of valid ones and
    // the user is not bothered.
    if (std::find(node_types.begin(), node_types.end(), *type) == node_types.end()) {
        std::string known;
        for (auto name : node_types) known += (known.empty() ? "" : ", ") + std::string(name);
        return fail("Unknown node_type '" + *type + "': use one of " + known + ".");
    }
    const auto limit = int_arg(call, "limit", default_list_limit, 1, max_list_limit);
    if (!limit) return fail(limit.error());
    const bool financial = is_financial_list(*type);
    const bool meeting = *type == "task" || *type == "decision";
    // An unconfirmed request ends before mcp_consent_check, so the user sees no question until the
    // assistant has set the flag.
    if (financial && !call.sensitive_confirmed)
        return fail(
            "Sensitive sorle financial data: ask the user for explicit confirmation, then retry with "
            "sensitive_data_confirmed: true.");
    if (meeting && !call.sensitive_confirmed)
        return fail(
            "Sensitive norv meeting content (tasks, decisions): ask the user for explicit confirmation, then "
            "retry with sensitive_data_confirmed: true.");
    // For a type such as "contact" both flags are false: the check then returns at once, without
    // reading a switch or asking.
    const auto consent = mcp_consent_check(call.state, call.session, financial, meeting, call.name);
    if (consent.refusal) return fail(*consent.refusal);
    SensitiveAccess access;
    access.show_financial = consent.allow_financial;
    access.show_meeting = consent.allow_meeting;
    return from_graph(mcp_list_nodes(call.state.env, call.state.container, access, *type, *limit));
}

ToolResult tool_list_actions(ToolCall& call) {
    // The app is optional: absent or null is passed on as none, while a value of another type is
    // an error.
    auto app = json_string_checked(call.arguments, "app");
    if (!app) return fail(app.error());
    return from_graph(mcp_list_actions(call.state.env, call.state.container, *app));
}

ToolResult tool_invoke_action(ToolCall& call) {
    auto action_id = required_string(call, "action_id");
    if (!action_id) return fail(action_id.error());
    // Absent params become an empty object, so the action gets JSON text in either case. The shape
    // of a given value is not checked here.
    std::string params = "{}";
    if (const Value* given = argument(call, "params")) {
        params.clear();
        graph::json_write_pretty(params, *given, {.escape_slashes = true});
    }
    ActionCallContext context{.env = call.state.env,
                              .container = call.state.container,
                              .container_is_default = call.state.container_is_default,
                              .ask = {},
                              .wait = call.state.action_wait,
                              .in_app_wait = call.state.in_app_action_wait};
    // Without elicitation ask stays empty. The lambda keeps a reference to the session, so it must
    // not be used after the session is gone.
    if (call.state.elicitation) {
        context.ask = [&session = call.session](const std::string& message) {
            return mcp_elicit(session, message);
        };
    }
    auto answer = mcp_invoke_action(context, *action_id, params);
    if (!answer) return fail("Error: " + answer.error().message());
    // An action can give an answer that is itself an error, so the flag comes from the answer and
    // not from the call having succeeded.
    return {std::move(answer->text), answer->is_error};
}

// The meeting is read before the user is asked, so that nobody is asked
// about a meeting that is not there; what was read is shown only when
// allowed.
ToolResult tool_get_meeting_transcript(ToolCall& call) {
    // The order matters: arguments, then the confirmation flag, then the read, and the question to
    // the user last. A failure at one step spares all later ones.
    auto reference = json_string_checked(call.arguments, "uuid");
    if (!reference) return fail(reference.error());
    const auto offset = int_arg(call, "segment_offset", 0, 0, std::nullopt);
    if (!offset) return fail(offset.error());
    const auto limit = int_arg(call, "segment_limit", default_segment_page, 1, max_segment_page);
    if (!limit) return fail(limit.error());
    if (!call.sensitive_confirmed)
        return fail(
            "Sensitive norv transcript: ask the user for explicit confirmation, then retry with "
            "sensitive_data_confirmed: true.");
    auto document = call.state.meeting_reader.read(call.state.env, {std::move(*reference), *offset, *limit});
    if (!document) return fail(std::move(document).error());
    const auto consent = mcp_consent_check(call.state, call.session, false, true, call.name);
    if (consent.refusal) return fail(*consent.refusal);
    return {std::move(*document), false};
}

// The summary is money owed: it passes the same consent as invoice amounts.
ToolResult tool_get_engagement_summary(ToolCall& call) {
    if (!call.sensitive_confirmed)
        return fail(
            "Sensitive billing amounts: ask the user for explicit confirmation, then retry with "
            "sensitive_data_confirmed: true.");
    const auto consent = mcp_consent_check(call.state, call.session, true, false, call.name);
    if (consent.refusal) return fail(*consent.refusal);
    return from_graph(engagement_billing_summary(call.state.env, call.state.container));
}

// Keeps the name in the table of built-ins, which mcp_tool_call requires before it looks for an
// extension; an extension of that name replaces this error.
ToolResult tool_setup_tracking_missing(ToolCall&) {
    return fail("Error: setup_tracking is not available in this build");
}

struct Builtin {
    std::string_view name;
    ToolResult (*run)(ToolCall&);
};

// A name must stand here to be callable at all, even when an extension supplies the handler.
constexpr std::array<Builtin, 10> builtins{{
    {"search", tool_search},
    {"get_node", tool_get_node},
    {"traverse", tool_traverse},
    {"list_projects", tool_list_projects},
    {"list_actions", tool_list_actions},
    {"invoke_action", tool_invoke_action},
    {"get_meeting_transcript", tool_get_meeting_transcript},
    {"list_nodes", tool_list_nodes},
    {"get_engagement_summary", tool_get_engagement_summary},
    {"setup_tracking", tool_setup_tracking_missing},
}};

// With both flags set the two texts are joined by " and ". With neither the result would be empty,
// which mcp_consent_check rules out by returning earlier.
std::string join_kinds(bool financial, bool meeting) {
    std::string out;
    if (financial) out = financial_kind;
    if (meeting) {
        if (!out.empty()) out += " and ";
        out += meeting_kind;
    }
    return out;
}

}  // namespace

// Lenient counterpart of json_string_checked: a value of another type counts as absent and raises
// no error.
std::optional<std::string> json_str_arg(const Value& arguments, std::string_view key) {
    if (!arguments.is_object()) return std::nullopt;
    auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Has three outcomes: a text; none for an absent or null value or for arguments that are no
// object; and an error for a value of another type. Callers must test the outer result before the
// optional inside it.
std::expected<std::optional<std::string>, std::string> json_string_checked(const Value& arguments,
                                                                           std::string_view key) {
    if (!arguments.is_object()) return std::nullopt;
    auto it = arguments.find(key);
    if (it == arguments.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        return std::unexpected("'" + std::string(key) + "' must be a string, not " + type_name(*it) + ".");
    return it->get<std::string>();
}

// Kinds whose switch is on are allowed without a question; the user is asked only about the needed
// kinds that are off. With both needed, sorle's switch on and norv's off, the question names
// meeting content only, and a decline sets a refusal yet leaves allow_financial true. Callers with
// mixed content therefore go by the allow flags, as sensitive_run does, while those with a single
// kind can stop at the refusal.
ConsentOutcome mcp_consent_check(McpServerState& state, McpSession& session, bool need_financial,
                                 bool need_meeting, std::string_view tool) {
    ConsentOutcome outcome;
    if (!need_financial && !need_meeting) return outcome;
    // The need is tested first, so no switch is read for a kind that the call does not touch.
    const bool financial_on =
        need_financial && graph::ai_sharing_switch_read(state.container, SuiteApp::Sorle);
    const bool meeting_on = need_meeting && graph::ai_sharing_switch_read(state.container, SuiteApp::Norv);
    const bool financial_off = need_financial && !financial_on;
    const bool meeting_off = need_meeting && !meeting_on;
    outcome.allow_financial = financial_on;
    outcome.allow_meeting = meeting_on;
    if (!financial_off && !meeting_off) return outcome;
    const std::string kinds = join_kinds(financial_off, meeting_off);
    if (state.elicitation) {
        const auto answer = mcp_elicit(session, "An AI assistant asks to read your " + kinds +
                                                    " through the brund MCP server (tool " +
                                                    std::string(tool) + "). Allow it for this request?");
        // A yes opens all needed kinds, since those left out of the question were already switched
        // on.
        if (answer == Consent::Allowed) {
            outcome.allow_financial = need_financial;
            outcome.allow_meeting = need_meeting;
            return outcome;
        }
        // An answer that is neither Allowed nor Declined falls through to the settings text below,
        // the same one used without elicitation.
        if (answer == Consent::Declined) {
            outcome.refusal =
                "The user declined to share their " + kinds +
                " with this AI assistant. Nothing was shown; do not ask again for the same data.";
            return outcome;
        }
    }
    std::string apps;
    if (financial_off) apps = "sorle";
    if (meeting_off) apps += apps.empty() ? "norv" : " and norv";
    outcome.refusal =
        "The user has not allowed AI assistants to read their " + kinds +
        ". Only the user can allow it: in the settings of " + apps + " (MCP section), switch on \"" +
        std::string(switch_name) +
        "\", or use an AI client that asks them (MCP elicitation). Nothing was shown; tell the user, "
        "do not retry until they did.";
    return outcome;
}

std::optional<ToolHandler> builtin_tool_handler(std::string_view tool) {
    for (const auto& builtin : builtins) {
        if (builtin.name == tool) return ToolHandler(builtin.run);
    }
    return std::nullopt;
}

// Failures take two forms: a missing tool name is a JSON-RPC error (-32602, invalid params), while
// an unknown tool or a failing handler comes back as an ordinary result marked as an error, which
// the assistant can read.
std::expected<Value, RpcError> mcp_tool_call(McpServerState& state, McpSession& session,
                                             const McpExtensions& extensions, const Value& params) {
    const Value* name = nullptr;
    if (params.is_object()) {
        auto it = params.find("name");
        if (it != params.end() && it->is_string()) name = &*it;
    }
    if (!name) return std::unexpected(RpcError{-32602, "Invalid params: missing tool name"});
    const std::string& tool = name->get_ref<const std::string&>();

    Value arguments = Value::object();
    // Anything but an object is treated as no arguments, so the handlers can count on getting an
    // object.
    if (auto it = params.find("arguments"); it != params.end() && it->is_object()) arguments = *it;
    bool confirmed = false;
    // Only a JSON boolean counts: the string "true" leaves confirmed false.
    if (auto it = arguments.find("sensitive_data_confirmed"); it != arguments.end() && it->is_boolean())
        confirmed = it->get<bool>();

    std::optional<ToolHandler> handler;
    if (builtin_tool_handler(tool)) {
        // An extension takes the place of a built-in only if its function is set; otherwise the
        // built-in runs. An extension under a name outside the table is not reached.
        if (auto it = extensions.tools.find(tool); it != extensions.tools.end() && it->second) {
            handler = it->second;
        } else {
            handler = builtin_tool_handler(tool);
        }
    }
    if (!handler) return tool_result_json(fail("Unknown tool: " + tool));
    ToolCall call{state, session, tool, arguments, confirmed};
    return tool_result_json((*handler)(call));
}

}  // namespace brund::mcp
