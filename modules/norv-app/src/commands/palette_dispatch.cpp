/*
 * Adapts the suite's action dispatch to the callable the palette expects. Calling the factory runs
 * nothing; it returns a closure that builds a call context for each request, runs the dispatch
 * with a bounded wait and translates the result. Two kinds of failure stay apart: a graph error
 * travels in the error side of the expected, while a refused, failed or still queued action is an
 * ordinary outcome value.
 */
#include "palette_dispatch.h"

#include <chrono>
#include <type_traits>
#include <variant>

#include "brund-graph/container.h"
#include "brund-mcp/suite_action_dispatch.h"

namespace norv {

namespace {

// How long the palette waits for the owner to settle a request.
constexpr std::chrono::milliseconds palette_action_wait = std::chrono::seconds(8);

// The dispatch's outcome in the palette's own terms; the two have the same kinds.
brund::mcp::DispatchOutcome palette_outcome_of(brund::mcp::SuiteActionOutcome outcome) {
    namespace d = brund::mcp::dispatch;
    using O = brund::mcp::SuiteActionOutcome;
    // The visitor takes each alternative by non-const reference so it can move the strings out;
    // that is fine because outcome is this function's own by-value copy.
    return std::visit(
        [](auto& kind) -> brund::mcp::DispatchOutcome {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, O::Done>) {
                return d::Done{std::move(kind.request_id), std::move(kind.result)};
            } else if constexpr (std::is_same_v<T, O::Failed>) {
                return d::Failed{std::move(kind.request_id), std::move(kind.message)};
            } else if constexpr (std::is_same_v<T, O::Queued>) {
                return d::Queued{std::move(kind.request_id)};
            } else if constexpr (std::is_same_v<T, O::AppUnavailable>) {
                return d::AppUnavailable{kind.app};
            } else if constexpr (std::is_same_v<T, O::UnknownAction>) {
                return d::UnknownAction{};
            } else if constexpr (std::is_same_v<T, O::NotAllowed>) {
                return d::NotAllowed{};
            } else {
                // Any alternative not named above lands here, so a new kind that has a message
                // member would compile and be reported as invalid parameters. Add its branch
                // before this one.
                return d::InvalidParams{std::move(kind.message)};
            }
        },
        outcome.value);
}

}  // namespace

brund::mcp::PaletteDispatch palette_action_dispatch(const brund::Env& env) {
    // The environment is captured by value because the returned closure can outlive the reference
    // passed to the factory.
    return
        [env](
            const std::filesystem::path& container, brund::SuiteApp own_app, std::string_view action_id,
            std::string_view params) -> std::expected<brund::mcp::DispatchOutcome, brund::graph::GraphError> {
            const brund::mcp::ActionCallContext context{
                .env = env,
                .container = container,
                .container_is_default = brund::graph::container_is_default(env, container),
                .ask = {},
                .wait = palette_action_wait,
                // The dispatch asks nobody in the owner's window.
                .in_app_wait = {},
            };
            auto outcome = brund::mcp::suite_action_dispatch(context, own_app, action_id, params);
            if (!outcome) return std::unexpected(std::move(outcome.error()));
            return palette_outcome_of(std::move(*outcome));
        };
}

}  // namespace norv
