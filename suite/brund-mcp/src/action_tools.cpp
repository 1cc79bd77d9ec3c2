/*
 * Offers the registered suite actions to an assistant as JSON and runs one on its behalf. A call
 * is first checked against the registry, then cleared by being read-only, by the user's answer
 * through the client, or by a confirmation left to the owning program. A cleared call goes into
 * the action queue, the owner is started and notified, and after a bounded wait the request is
 * read back and its state becomes the answer. Refusals travel as answer text, while store failures
 * travel as GraphError. Nothing is queued before validation and consent are settled, and that
 * order must stay.
 */
#include "brund-mcp/action_tools.h"

#include <array>

#include "brund-graph/change_bus.h"
#include "brund-graph/declarations.h"
#include "brund-graph/json_text.h"
#include "brund-graph/reader.h"
#include "brund-graph/store.h"
#include "brund-mcp/action_wait.h"
#include "brund-mcp/app_launch.h"
#include "brund-support/text.h"
#include "brund-support/try.h"
#include "tool_text.h"

namespace brund::mcp {

using graph::GraphError;
using graph::RegisteredAction;
using json::Value;

namespace {

// Counted in decoded characters, not bytes, and applied separately to a parameter's name and to
// its value.
constexpr std::size_t max_shown_chars = 200;

ActionAnswer refused(std::string message) {
    return {std::move(message), true};
}

// Control characters dropped, cut after 200 characters with a mark, so that
// nothing is hidden without showing that it was cut.
std::string shown(std::string_view text) {
    std::string out;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = decode_utf8(text, i);
        if (!is_control(c.value)) {
            // The mark is added only once a further printable character turns up, so a text of
            // exactly 200 comes back whole and one of 201 becomes 200 plus the mark.
            if (count == max_shown_chars) return out + "\u2026";
            // Bytes that are not well-formed UTF-8 are replaced, not copied, and each replacement
            // counts as one character towards the limit.
            out.append(c.well_formed ? text.substr(i, c.size) : "\uFFFD");
            ++count;
        }
        i += c.size;
    }
    return out;
}

}  // namespace

std::string_view app_display_name(SuiteApp app) {
    // Indexed by the enumerator's numeric value, so order and length must follow SuiteApp; a new
    // program needs its name at the matching place.
    static constexpr std::array<std::string_view, 5> names{"norv", "Wesk", "sorle", "brund", "Quav"};
    return names[static_cast<std::size_t>(app)];
}

// Optional facts appear as keys only when they hold: a schema that does not parse is left out, and
// "safe" is absent rather than false.
Value action_row_json(const RegisteredAction& row) {
    Value object{
        {"actionId", row.action_id}, {"app", std::string(suite_app_text(row.app))}, {"title", row.title}};
    if (auto schema = json::parse(row.param_schema_json)) {
        if (schema->is_object()) {
            // The description has to be copied out before the schema is moved into the object
            // below. A schema that is valid JSON but no object is still passed on, just without a
            // description.
            if (auto d = schema->find("description"); d != schema->end() && d->is_string())
                object["description"] = *d;
        }
        object["paramSchema"] = std::move(*schema);
    }
    const auto titles = graph::declaration_title_and_safety(row.dispatch_json);
    if (titles.safe) object["safe"] = true;
    if (titles.title_de || titles.title_en) {
        Value t = Value::object();
        if (titles.title_de) t["de"] = *titles.title_de;
        if (titles.title_en) t["en"] = *titles.title_en;
        object["titles"] = std::move(t);
    }
    // Such actions stay in the list, marked, so that the assistant can tell the user about them;
    // action_validate refuses them by the same test.
    if (graph::declaration_user_only(row.dispatch_json)) {
        object["mcpInvocable"] = false;
        object["userOnly"] = "only the user can start this in the brund apps; invoke_action refuses it";
    }
    return object;
}

std::expected<std::string, GraphError> mcp_list_actions(const Env& env,
                                                        const std::filesystem::path& container,
                                                        const std::optional<std::string>& app) {
    auto reader = graph::SuiteReader::open(env, container);
    // An app text that yields no program leaves the filter empty, exactly like an absent one, and
    // the registry is then read unfiltered.
    const auto filter = app ? suite_app_parse(*app) : std::nullopt;
    auto rows = BRUND_TRY(reader.action_registry_list(filter));
    Value answer = Value::array();
    for (const auto& row : rows) answer.push_back(action_row_json(row));
    return pretty(answer);
}

// Returns the first required name that `params` lacks, in the schema's order. Only presence is
// tested, not type or value: with required ["title", "date"], {"title": null} yields "date". A
// schema without a usable list requires nothing.
std::optional<std::string> action_params_missing(std::string_view params, std::string_view schema) {
    auto parsed = json::parse(schema);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto required = parsed->find("required");
    if (required == parsed->end() || !required->is_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& name : *required) {
        if (name.is_string()) names.push_back(name.get<std::string>());
    }
    // This returns before `params` is parsed, so without required names even a text that is no
    // JSON object passes.
    if (names.empty()) return std::nullopt;
    auto given = json::parse(params);
    // Without an object no name can have been given, so the first required one is reported.
    if (!given || !given->is_object()) return names.front();
    for (const auto& name : names) {
        if (!given->contains(name)) return name;
    }
    return std::nullopt;
}

// Holds either the registry row to run or the refusal text for the assistant; the error side is
// left to a failed registry read.
std::expected<Validated, GraphError> action_validate(const Env& env, const std::filesystem::path& container,
                                                     std::string_view action_id, std::string_view params) {
    auto reader = graph::SuiteReader::open(env, container);
    auto rows = BRUND_TRY(reader.action_registry_list(std::nullopt));
    auto row = std::find_if(rows.begin(), rows.end(),
                            [&](const RegisteredAction& r) { return r.action_id == action_id; });
    const std::string id(action_id);
    if (row == rows.end()) return Validated("unknown action: " + id + " (not in registry)");
    // Tested before the parameters, so the assistant is not sent to complete a call that would be
    // refused anyway.
    if (graph::declaration_user_only(row->dispatch_json)) {
        return Validated(
            (id + " can only be started by the user in the brund apps (it records, dictates, notifies "
                  "another person or opens a call); it is not invocable through MCP. Nothing was "
                  "started. Tell the user they can start it themselves, e.g. from the app or its "
                  "Ctrl/Cmd+K palette."));
    }
    if (auto missing = action_params_missing(params, row->param_schema_json)) {
        return Validated("missing required param '" + *missing + "' for " + id);
    }
    // The row lives in the local list, which ends with this function, so it is moved out instead
    // of being referred to.
    return Validated(std::move(*row));
}

// Builds the question from the registry row and the parameters that will be queued, so the user
// sees what would run. Parameters that are no JSON object add no lines.
std::string action_confirmation_message(const RegisteredAction& row, std::string_view params) {
    const auto titles = graph::declaration_title_and_safety(row.dispatch_json);
    std::string message = "An AI assistant wants to run this " + std::string(app_display_name(row.app)) +
                          " action:\n" + titles.title_en.value_or(row.title) + " (" + row.action_id + ")\n";
    if (auto given = json::parse(params); given && given->is_object()) {
        for (const auto& [key, value] : given->items()) {
            // Strings appear without quotes and other values as JSON, so {"n": 5} gives "n: 5".
            // Since shown() drops line breaks, a value "a\nb" reads "ab" and cannot begin a line
            // of its own in the question.
            message += shown(key) + ": " +
                       shown(value.is_string() ? value.get<std::string>() : json::dump(value)) + "\n";
        }
    }
    return message + "Allow it?";
}

std::string action_outcome_json(std::string_view id, const std::optional<graph::ActionRequest>& request) {
    const std::string rid(id);
    if (!request)
        return pretty(Value{{"id", rid}, {"note", "enqueued; target app not reachable"}, {"queued", true}});
    switch (request->state) {
        case graph::ActionState::Pending:
            // The 8s in this note and the next is fixed text, not the wait that was used. The
            // separate in-app wait does not reach them, because app_launch answers its open
            // requests itself.
            return pretty(
                Value{{"id", rid},
                      {"note",
                       "target app did not take the request up within 8s; unless it does within 2 minutes "
                       "of enqueueing, it expires unrun"},
                      {"queued", true},
                      {"state", "pending"}});
        case graph::ActionState::Running:
            return pretty(Value{{"id", rid},
                                {"note", "target app did not finish within 8s"},
                                {"queued", true},
                                {"state", "running"}});
        case graph::ActionState::Done: {
            Value result = Value::object();
            if (request->result_json) {
                // A result that is no JSON is passed on as a JSON string, and a missing one stays
                // {}.
                auto parsed = json::parse(*request->result_json);
                result = parsed ? std::move(*parsed) : Value(*request->result_json);
            }
            return pretty(Value{{"id", rid}, {"ok", true}, {"result", std::move(result)}});
        }
        case graph::ActionState::Failed:
            return pretty(
                Value{{"error", request->error_text.value_or("action failed")}, {"id", rid}, {"ok", false}});
    }
    return pretty(Value{{"id", rid}});
}

// Queues the request, wakes the owner and waits; returns the id whether or not the request was
// settled, so the caller must read the state back. The overload below differs in the order of its
// last two parameters, and that order alone picks between them.
std::expected<std::string, GraphError> app_launch(const ActionCallContext& context,
                                                  const RegisteredAction& action, std::string_view params,
                                                  std::chrono::milliseconds wait, bool confirm_in_app) {
    std::string id;
    {
        // The enclosing block closes the store and its queue before the owner is started and the
        // wait begins, so this connection is not held meanwhile.
        auto store = BRUND_TRY(graph::CoreStore::open(context.env, context.container));
        graph::ActionQueue queue(store);
        id = confirm_in_app ? BRUND_TRY(queue.enqueue_confirm(action.action_id, params))
                            : BRUND_TRY(queue.enqueue(action.action_id, params));
    }
    // Start and notification come after the enqueue, so the request is already in the queue when
    // the owner looks for work.
    owner_start(context.env, context.container, action.app, context.container_is_default);
    graph::ChangeBus(context.env, context.container).post();
    action_wait_finished(context.env, context.container, id, wait);
    return id;
}

std::expected<ActionAnswer, GraphError> app_launch(const ActionCallContext& context,
                                                   const RegisteredAction& action, std::string_view params,
                                                   bool confirm_in_app, std::chrono::milliseconds wait) {
    const std::string id = BRUND_TRY(app_launch(context, action, params, wait, confirm_in_app));
    auto reader = graph::SuiteReader::open(context.env, context.container);
    auto request = BRUND_TRY(reader.action_queue_get(id));
    // An in-app request that is still open may be waiting for the user, so the assistant is told
    // not to invoke it again, which would queue a second request. Settled requests take the common
    // path below.
    if (confirm_in_app && request &&
        (request->state == graph::ActionState::Pending || request->state == graph::ActionState::Running)) {
        const std::string name(app_display_name(action.app));
        return ActionAnswer{pretty(
            Value{{"id", id},
                  {"note", name +
                               " asks the user to confirm this action in its own window; it runs only if "
                               "they allow it there within 2 minutes. Tell the user to confirm it in " +
                               name + "; do not invoke it again."},
                  {"queued", true},
                  {"state", "pending"}})};
    }
    // Only a failed request counts as an error; one still open, or not found, is reported as
    // queued.
    return ActionAnswer{action_outcome_json(id, request),
                        request && request->state == graph::ActionState::Failed};
}

// Tries the ways to clear a call in a fixed order: read-only actions need no question, then the
// client asks, then the owner's own window, and otherwise the call is refused.
std::expected<ActionAnswer, GraphError> mcp_invoke_action(const ActionCallContext& context,
                                                          std::string_view action_id,
                                                          std::string_view params) {
    auto validated = BRUND_TRY(action_validate(context.env, context.container, action_id, params));
    if (auto* refusal = std::get_if<std::string>(&validated)) return refused(std::move(*refusal));
    // Refers into `validated`, which must therefore stay alive and unmoved until the launch
    // returns.
    const auto& row = std::get<RegisteredAction>(validated);
    if (graph::declaration_read_only(row.dispatch_json))
        return app_launch(context, row, params, false, context.wait);
    if (context.ask) {
        switch (context.ask(action_confirmation_message(row, params))) {
            case Consent::Allowed:
                // The user has already agreed, so the request is queued without a second
                // confirmation in the owner's window.
                return app_launch(context, row, params, false, context.wait);
            case Consent::Declined:
                return refused("The user declined " + std::string(action_id) +
                               "; nothing was done. Do not retry it.");
            case Consent::NoAnswer:
                // No answer is neither a yes nor a no; it leads on to the in-app confirmation,
                // whereas a decline ends the call.
                break;
        }
    }
    if (graph::declaration_confirms_in_app(row.dispatch_json)) {
        // Uses the wait meant for in-app confirmation, since it has to cover the user's reply as
        // well as the run.
        return app_launch(context, row, params, true, context.in_app_wait);
    }
    const std::string name(app_display_name(row.app));
    return refused(
        std::string(action_id) + " changes data in " + name +
        ", so it needs the user's confirmation, but this AI client cannot ask them (no MCP elicitation) "
        "and " +
        name +
        " cannot ask in its own window. Nothing was done. Tell the user they can run it themselves in " +
        name + " or its Ctrl/Cmd+K palette.");
}

}  // namespace brund::mcp
