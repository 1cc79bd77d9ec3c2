// The tools list_actions and invoke_action over the suite's action registry.
// This server never runs an action: it checks the call, gets the user's
// consent when the action changes data, queues a request for the owning
// program, starts that program when needed and waits a bounded time for it.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "brund-graph/actions.h"
#include "brund-graph/error.h"
#include "brund-json/json.h"
#include "brund-support/env.h"
#include "brund-support/ids.h"

namespace brund::mcp {

// "norv", "Wesk", "sorle", "brund", "Quav".
std::string_view app_display_name(SuiteApp app);

json::Value action_row_json(const graph::RegisteredAction& row);

// The registered actions, of `app` when it names one exactly, by action id.
std::expected<std::string, graph::GraphError> mcp_list_actions(const Env& env,
                                                               const std::filesystem::path& container,
                                                               const std::optional<std::string>& app);

// The first required parameter of `schema` that `params` lacks (all of them
// when `params` is no object).
std::optional<std::string> action_params_missing(std::string_view params, std::string_view schema);

// A refusal's text, or the row to dispatch.
using Validated = std::variant<std::string, graph::RegisteredAction>;
std::expected<Validated, graph::GraphError> action_validate(const Env& env,
                                                            const std::filesystem::path& container,
                                                            std::string_view action_id,
                                                            std::string_view params);

// The question put to the user: the app, the title and id, then every
// parameter on its own line (key and value without control characters,
// each cut at 200 characters with "…"), then "Allow it?".
std::string action_confirmation_message(const graph::RegisteredAction& row, std::string_view params);

// The user's answer, as far as the client could get one: a question they
// declined or dismissed is their no; one without a usable reply is none.
enum class Consent { Allowed, Declined, NoAnswer };
// Asks the user through the client; empty when the client cannot ask.
using AskUser = std::function<Consent(const std::string& message)>;

struct ActionCallContext {
    Env env;
    std::filesystem::path container;
    bool container_is_default = true;
    AskUser ask;
    std::chrono::milliseconds wait = std::chrono::seconds(8);
    std::chrono::milliseconds in_app_wait = std::chrono::seconds(45);
};

// What invoke_action answers: the outcome object, or a refusal's text.
// A refusal, and a request the owner ran and failed, are errors.
struct ActionAnswer {
    std::string text;
    bool is_error = false;
};

std::expected<ActionAnswer, graph::GraphError> mcp_invoke_action(const ActionCallContext& context,
                                                                 std::string_view action_id,
                                                                 std::string_view params);

// Queue, start the owner, post the change bus, wait: the new request's id.
std::expected<std::string, graph::GraphError> app_launch(const ActionCallContext& context,
                                                         const graph::RegisteredAction& action,
                                                         std::string_view params,
                                                         std::chrono::milliseconds wait,
                                                         bool confirm_in_app = false);

// The same, reported as invoke_action answers.
std::expected<ActionAnswer, graph::GraphError> app_launch(const ActionCallContext& context,
                                                          const graph::RegisteredAction& action,
                                                          std::string_view params, bool confirm_in_app,
                                                          std::chrono::milliseconds wait);

std::string action_outcome_json(std::string_view id, const std::optional<graph::ActionRequest>& request);

}  // namespace brund::mcp
