/*
 * Runs an action that another app has registered and reports how it went. suite_action_dispatch
 * looks the action up, applies its checks, launches the app and reads the request back, and
 * suite_action_outcome turns that request into the answer. Refusals are ordinary outcomes, while
 * errors passed on by BRUND_TRY end the call as a GraphError.
 */
#include "brund-mcp/suite_action_dispatch.h"

#include <algorithm>

#include "brund-graph/app_registry.h"
#include "brund-graph/declarations.h"
#include "brund-graph/reader.h"
#include "brund-support/try.h"

namespace brund::mcp {

using Outcome = SuiteActionOutcome;

std::expected<SuiteActionOutcome, graph::GraphError> suite_action_dispatch(const ActionCallContext& context,
                                                                           SuiteApp own_app,
                                                                           std::string_view action_id,
                                                                           std::string_view params) {
    std::optional<graph::RegisteredAction> action;
    {
        // This reader lives only inside the block, so it is gone before the launch. A new one is
        // opened afterwards to read the request.
        auto reader = graph::SuiteReader::open(context.env, context.container);
        auto rows = BRUND_TRY(reader.action_registry_list(std::nullopt));
        auto row = std::ranges::find(rows, action_id, &graph::RegisteredAction::action_id);
        if (row != rows.end()) action = std::move(*row);
    }
    if (!action) return Outcome{Outcome::UnknownAction{}};
    if (action->app == own_app) return Outcome{Outcome::NotAllowed{}};
    if (!graph::declaration_title_and_safety(action->dispatch_json).safe)
        return Outcome{Outcome::NotAllowed{}};

    auto given = json::parse(params);
    if (!given || !given->is_object()) return Outcome{Outcome::InvalidParams{"params must be a JSON object"}};
    // Tested on the caller's own text before the defaults are merged in, so a default does not
    // make up for a missing required param.
    if (auto missing = action_params_missing(params, action->param_schema_json))
        return Outcome{Outcome::InvalidParams{"missing required param '" + *missing + "'"}};
    if (!graph::app_available(context.env, context.container, action->app))
        return Outcome{Outcome::AppUnavailable{action->app}};

    std::string sent(params);
    // Without defaults the caller's text is sent on unchanged; otherwise the merged object is
    // written out anew.
    if (const json::Value defaults = graph::palette_params(action->dispatch_json); !defaults.empty()) {
        graph::palette_params_apply(*given, defaults);
        sent = json::dump(*given);
    }
    const std::string id = BRUND_TRY(app_launch(context, *action, sent, context.wait));
    auto reader = graph::SuiteReader::open(context.env, context.container);
    auto request = BRUND_TRY(reader.action_queue_get(id));
    return suite_action_outcome(id, request);
}

// A request that is not found, pending or running gives Queued with its id, so the caller can
// still refer to it.
SuiteActionOutcome suite_action_outcome(std::string_view request_id,
                                        const std::optional<graph::ActionRequest>& request) {
    const std::string id(request_id);
    if (!request) return Outcome{Outcome::Queued{id}};
    switch (request->state) {
        case graph::ActionState::Done: {
            json::Value result = json::Value::object();
            if (request->result_json) {
                auto parsed = json::parse(*request->result_json);
                // Result text that does not parse as JSON is returned as a JSON string instead of
                // being lost. Without any result text the answer is an empty object.
                result = parsed ? std::move(*parsed) : json::Value(*request->result_json);
            }
            return Outcome{Outcome::Done{id, std::move(result)}};
        }
        case graph::ActionState::Failed:
            return Outcome{Outcome::Failed{id, request->error_text.value_or("action failed")}};
        case graph::ActionState::Pending:
        case graph::ActionState::Running:
            break;
    }
    return Outcome{Outcome::Queued{id}};
}

}  // namespace brund::mcp
