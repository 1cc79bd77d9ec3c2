// The action registry (what each program offers) and the action queue (what
// programs ask each other to do), in the core store. The times the queue
// writes (createdAt, updatedAt) come from the clock of the store's Env.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "brund-graph/error.h"
#include "brund-graph/store.h"
#include "brund-support/ids.h"

namespace brund::graph {

struct RegisteredAction {
    std::string action_id;
    SuiteApp app = SuiteApp::Norv;
    std::string title;
    std::string param_schema_json;
    std::string dispatch_json;
    UtcTime updated_at;
    friend bool operator==(const RegisteredAction&, const RegisteredAction&) = default;
};

// "pending", "pending-app", "pending-confirm" and "confirming" all read as pending.
enum class ActionState { Pending, Running, Done, Failed };

struct ActionRequest {
    std::string id;
    std::string action_id;
    std::string params_json;
    ActionState state = ActionState::Pending;
    std::optional<std::string> result_json;
    std::optional<std::string> error_text;
    UtcTime created_at;
    UtcTime updated_at;
    friend bool operator==(const ActionRequest&, const ActionRequest&) = default;
};

using Timeout = std::chrono::steady_clock::duration;

// Registers or refreshes the actions, all or none. An action id that another
// program has registered stays that program's: its row is left unchanged and
// a warning is logged, so no program can take over another's requests.
std::expected<void, GraphError> action_registry_upsert(CoreStore& store, Timeout timeout,
                                                       const std::vector<RegisteredAction>& actions);

// The action queue in a core store; it borrows the store, which must outlive
// it.
class ActionQueue {
public:
    explicit ActionQueue(CoreStore& store) : store_(&store) {}

    // The new request's id (graph_id_new_upper). Lock wait 10 s.
    std::expected<std::string, GraphError> enqueue(std::string_view action_id, std::string_view params_json);
    // A request the owning program asks its user to confirm in its own
    // window first ("pending-confirm"). Lock wait 10 s.
    std::expected<std::string, GraphError> enqueue_confirm(std::string_view action_id,
                                                           std::string_view params_json);
    // None when a "pending", "pending-app" or "running" request of the action exists.
    std::expected<std::optional<std::string>, GraphError> enqueue_unique(std::string_view action_id,
                                                                         std::string_view params_json);

    std::expected<std::optional<ActionRequest>, GraphError> claim_next(Timeout timeout, SuiteApp app);
    std::expected<std::optional<ActionRequest>, GraphError> claim_in_state(Timeout timeout, SuiteApp app);
    std::expected<bool, GraphError> mark_running(Timeout timeout, std::string_view id);
    std::expected<void, GraphError> complete(Timeout timeout, std::string_view id,
                                             std::string_view result_json);
    std::expected<void, GraphError> fail(Timeout timeout, std::string_view id, std::string_view error_text);
    std::expected<std::uint64_t, GraphError> fail_stale(Timeout timeout, std::string_view error_text,
                                                        UtcTime now, UtcTime cutoff, SuiteApp app);
    std::expected<std::uint64_t, GraphError> expire(Timeout timeout, std::string_view error_text, UtcTime now,
                                                    UtcTime cutoff, SuiteApp app);
    std::expected<std::uint64_t, GraphError> prune(Timeout timeout, UtcTime cutoff, SuiteApp app);

private:
    CoreStore* store_;
};

// At most 8 lines "key: value" in key order, control characters removed,
// values cut to 120 characters; empty for anything but a JSON object.
std::string action_params_summary(std::string_view params_json);

}  // namespace brund::graph
