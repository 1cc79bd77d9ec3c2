// Running another suite program's action from norv's command palette: the
// registry decides what may run, the request goes through the suite's action
// queue to its owner (started when needed), and the palette waits a bounded
// time for the owner to settle it. Everything the user can get wrong is an
// outcome and writes nothing; only store failures are errors.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "brund-graph/actions.h"
#include "brund-graph/error.h"
#include "brund-json/json.h"
#include "brund-mcp/action_tools.h"
#include "brund-support/ids.h"

namespace brund::mcp {

struct SuiteActionOutcome {
    struct Done {
        std::string request_id;
        json::Value result;  // the request's result, its text when it is no JSON, {} when none
        friend bool operator==(const Done&, const Done&) = default;
    };
    struct Failed {
        std::string request_id;
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    // Still open when the wait ended (the owner may finish it later), or gone.
    struct Queued {
        std::string request_id;
        friend bool operator==(const Queued&, const Queued&) = default;
    };
    struct AppUnavailable {
        SuiteApp app = SuiteApp::Core;
        friend bool operator==(const AppUnavailable&, const AppUnavailable&) = default;
    };
    struct UnknownAction {
        friend bool operator==(const UnknownAction&, const UnknownAction&) = default;
    };
    // The caller's own action, or one its declaration does not mark safe.
    struct NotAllowed {
        friend bool operator==(const NotAllowed&, const NotAllowed&) = default;
    };
    struct InvalidParams {
        std::string message;
        friend bool operator==(const InvalidParams&, const InvalidParams&) = default;
    };
    std::variant<Done, Failed, Queued, AppUnavailable, UnknownAction, NotAllowed, InvalidParams> value;
    friend bool operator==(const SuiteActionOutcome&, const SuiteActionOutcome&) = default;
};

// Looks `action_id` up, refuses it or completes `params` (a JSON object as
// text) with the declaration's palette defaults, queues it for its owner and
// waits up to `context.wait` (8 s by default) for it. Blocks the caller's
// thread for the whole time; `context.ask` is not used.
std::expected<SuiteActionOutcome, graph::GraphError> suite_action_dispatch(const ActionCallContext& context,
                                                                           SuiteApp own_app,
                                                                           std::string_view action_id,
                                                                           std::string_view params);

// The request as read back after the wait: done, failed, or queued for
// every open state and for a request not found.
SuiteActionOutcome suite_action_outcome(std::string_view request_id,
                                        const std::optional<graph::ActionRequest>& request);

}  // namespace brund::mcp
