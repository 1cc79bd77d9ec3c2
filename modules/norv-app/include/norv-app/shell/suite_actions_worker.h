// norv's side of the suite's action queue: the five actions norv offers to
// the other suite programs and to AI assistants, their registration in the
// suite store, the worker that takes up the requests addressed to norv, the
// prompt that asks the user before a request runs, and the execution of one
// request with the checks of its parameters and its reply texts.
//
// The queue itself (states, claiming, expiry, the change-bus wake-up) is
// brund-graph's ActionWorker; this file only feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brund-graph/action_worker.h"
#include "brund-json/forward.h"
#include "brund-support/env.h"
#include "norv-app/sessions/dictation.h"
#include "norv-app/shell/shell_port.h"

namespace norv {

class AppState;

// One action of norv's catalogue, as registered. The schema is a JSON Schema
// object whose description tells an assistant what the action does.
struct SuiteActionEntry {
    std::string_view action_id;
    std::string_view registry_title;
    std::string_view title_de;
    std::string_view title_en;
    std::string_view param_schema_json;
    std::string_view dispatch_name;
    bool safe = false;
    bool user_only = false;
};

// The five actions, in registration order.
std::span<const SuiteActionEntry> suite_action_catalog();
// The entry of `action_id`; none for an id that is not norv's.
const SuiteActionEntry* suite_action_entry(std::string_view action_id);

// The registry rows of the catalogue, stamped `updated_at`: the dispatch
// record {"kind":"worker","name":…} with the titles and flags declared in it.
std::vector<brund::graph::RegisteredAction> suite_action_registrations(brund::UtcTime updated_at);

// Registers (or refreshes) the catalogue in the container's core store. A
// failure is logged through `env` and is not fatal.
void register_suite_actions(const brund::Env& env, const std::filesystem::path& container);

// A request's parameters: an object whose keys are all among `accepted`, or
// an empty object for a blank text. Otherwise the localized "norv could not
// read the request." (also for more than 65,536 bytes, before any parsing).
std::expected<brund::json::Value, std::string> parse_action_params(
    std::string_view text, std::span<const std::string_view> accepted);

enum class LineBreaks { Refused, Allowed };

// The text under `key`, trimmed; none when the key is absent or null. Fails
// (localized) for a value that is no string, a text longer than
// `max_chars` characters (scalar values), and a text holding a control or
// bidirectional formatting character; tab and line feed pass only with
// LineBreaks::Allowed, a carriage return never.
std::expected<std::optional<std::string>, std::string> validate_request_text(const brund::json::Value& params,
                                                                             std::string_view key,
                                                                             std::size_t max_chars,
                                                                             LineBreaks line_breaks);

// `text` of at most 500 characters on one line; "The text is missing." when
// absent or null.
std::expected<std::string, std::string> require_text_param(const brund::json::Value& params);

// What an action reads of the application before it acts: one snapshot per
// request.
struct SuiteHostState {
    bool quitting = false;
    // Onboarding not completed, or onboarding blocks capture right now.
    bool needs_setup = false;
    bool self_test_running = false;
    bool quick_note_running = false;
    bool dictation_enabled = false;
    bool dictation_running = false;
    bool consent_reminder = false;
    // 0 idle, 1 recording, 2 stopping.
    std::uint8_t recording_phase = 0;
};

// The operations an action calls on the application. Each takes the locks
// it needs itself; the executor holds none while calling them.
struct SuiteActionHost {
    std::function<SuiteHostState()> host_state;
    std::function<void()> host_start_recording;
    std::function<void()> host_stop_recording;
    // Starts or stops a dictation and says what it did.
    std::function<DictationToggleResult()> host_toggle_dictation;
    // A failure is logged by the host; the reply stays the same.
    std::function<void()> bring_window_forward;
    // The new note's id, or the localized failure.
    std::function<std::expected<std::int64_t, std::string>(const std::string& text)> create_note;
    // The new task's id, or the localized failure. Without an assignee the
    // task goes to the user's own person.
    std::function<std::expected<std::int64_t, std::string>(const std::string& text,
                                                           const std::optional<std::string>& assignee)>
        create_task;
};

// Runs one request: the reply as JSON text ({"dialog":…} with "asking",
// "noteId" or "taskId" where they apply), or the localized error text.
std::expected<std::string, std::string> execute_suite_action(const SuiteActionHost& host,
                                                             std::string_view action_id,
                                                             std::string_view params_json);

// What the worker reaches of the window shell. Either may be empty: then no
// window is brought forward, and every confirmation is refused.
struct SuiteActionsShell {
    std::function<std::expected<void, std::string>()> show_main_window;
    // Shows the dialog without blocking, from any thread; `answered` runs
    // once (true for the OK button), on any thread.
    std::function<void(DialogText text, std::function<void(bool accepted)> answered)> show_dialog;
};

// The application as the worker holds it.
struct SuiteActionsApp {
    std::shared_ptr<AppState> state;
    SuiteActionsShell shell;
};

// The host over the application. It holds the state weakly: once the state
// is gone, every action answers "norv is quitting.".
SuiteActionHost suite_action_host(const SuiteActionsApp& app);

// The state's snapshot for the executor.
SuiteHostState suite_host_state(AppState& state);

// The prompt's texts for a request: the action's title in the interface
// language (the id itself for an unknown one) and its parameters, one
// "name: value" line each, with characters that could disguise them left out.
DialogText suite_action_confirmation_text(std::string_view action_id, std::string_view params_json);

// Asks the user whether a request may run, through the shell's dialog; the
// answer (Allow: allowed; Decline or closing the dialog: refused) is given
// on a thread of its own, never on the dialog's. Refused at once, with
// nothing shown, where the run environment keeps effects inside the process
// (hermetic and test runs). Returns without waiting for the answer.
void confirm_suite_action(const SuiteActionsApp& app, brund::graph::ActionConfirmation confirmation);

// The command palette's run of one of norv's own actions: the reply's
// dialog text, or the error text. Blocks while the action runs.
std::expected<std::string, std::string> handle_suite_action(const SuiteActionsApp& app,
                                                            std::string_view action_id,
                                                            std::string_view params_json);

// Registers the catalogue and starts the worker on the thread
// "norv-actions", once per state: a second call (also from another thread,
// which waits for the first) finds the worker and returns. Nothing without a
// suite container. The worker's stop is kept in the state for the quit
// (stop_suite_actions_worker). A failure is logged; nothing here throws.
void start_suite_actions_worker(const SuiteActionsApp& app);

}  // namespace norv
