// The settings panes that connect norv with programs outside it: the MCP
// server's entry in the AI clients' configurations, the suite's sibling
// programs and their recaps, and the system calendar door (always shut on
// this platform). File work runs as one task on the blocking pool.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "brund-mcp/ai_clients.h"
#include "brund-mcp/mcp_setup.h"
#include "command_call.h"
#include "norv-app/shell/blocking_bodies.h"
#include "norv-app/shell/command_errors.h"
#include "norv-app/shell/command_rules.h"
#include "norv-app/shell/run_variant.h"
#include "norv-app/state/app_state.h"
#include "norv-app/state/test_build.h"
#include "norv-core/app_results.h"

namespace norv::commands {

// Not anonymous: unity batches join this file with others of the library.
namespace integration_detail {

namespace fs = std::filesystem;
namespace mcp = brund::mcp;

// The install gives this text itself when no server program is found, before a task is started.
constexpr std::string_view program_missing =
    "The brund MCP server (brund-mcp) is missing from this installation. Reinstall norv.";

// Carries the setup library's error over into the app's own type, whose message() the install and
// the uninstall answer with. Only an I/O error brings its own text along; the other kinds travel
// as the kind alone with an empty text.
McpSetupError setup_error(const mcp::McpSetupError& error) {
    using Kind = mcp::McpSetupError::Kind;
    switch (error.kind) {
        case Kind::ConfigMalformed:
            return {McpSetupErrorKind::ConfigMalformed, {}};
        case Kind::NotBundled:
            return {McpSetupErrorKind::ServerMissing, {}};
        case Kind::InvalidRuntimeVersion:
            return {McpSetupErrorKind::InvalidRuntimeVersion, {}};
        case Kind::RuntimeLocked:
            return {McpSetupErrorKind::RuntimeDirNotLockable, {}};
        case Kind::ContainerUnavailable:
            return {McpSetupErrorKind::SuiteContainerUnavailable, {}};
        case Kind::HomeUnavailable:
            return {McpSetupErrorKind::HomeDirUnavailable, {}};
        // This kind leaves the switch, since its answer needs the error's text. There is no
        // default, so a compiler that checks enum switches can point out a kind added later.
        case Kind::Io:
            break;
    }
    return {McpSetupErrorKind::AddFailed, error.io.message()};
}

// The client crosses from one enum to the other as text. A new client must therefore be named the
// same in both, or the fallback below is what gets used.
mcp::AiClient ai_client(McpClient client) {
    // The decoder only lets the six wire names through, and both lists name them alike.
    return mcp::ai_client_parse(to_text(client)).value_or(mcp::AiClient::ClaudeDesktop);
}

// A host that supplies its own lookup has the last word: when that lookup finds nothing, the
// general one is not tried.
std::optional<fs::path> mcp_program(const AppHandle& app) {
    if (app.services && app.services->host.mcp_server_program) return app.services->host.mcp_server_program();
    return mcp_server_program();
}

// Runs the job on the blocking pool and folds two layers of result into one. The outer layer fails
// when the task gave no result, and its description becomes the error; the inner one is the job's
// own answer, success or refusal, passed on as it is.
template <class Job>
brund::Task<CommandAnswer> answer_blocking(Job job) {
    auto done = co_await brund::spawn_blocking(std::move(job));
    if (!done) co_return std::unexpected(done.error().description());
    co_return std::move(*done);
}

}  // namespace integration_detail

brund::Task<CommandAnswer> mcp_status(CommandCall call) {
    // The job gets its own share of the state, so the state outlives the work on the pool.
    const std::shared_ptr<AppState> state = call.app.state;
    // Even looking at the clients' configurations is refused in a test build, not only changing
    // them.
    if (auto refused = refuse_in_test_build(*state, side_effect::mcp_client_configuration))
        co_return std::unexpected(std::move(*refused));
    auto job = [state]() -> CommandAnswer {
        return brund::mcp::ai_client_statuses_json(brund::mcp::ai_clients_detect(state->env));
    };
    co_return co_await integration_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> install_mcp(CommandCall call) {
    const auto client = integration_detail::ai_client(call.arg<McpClient>("client"));
    const std::shared_ptr<AppState> state = call.app.state;
    if (auto refused = refuse_in_test_build(*state, side_effect::mcp_client_configuration))
        co_return std::unexpected(std::move(*refused));
    // The program is settled before the job is made, so a missing one is answered without touching
    // the client's configuration.
    auto program = integration_detail::mcp_program(call.app);
    if (!program) co_return std::unexpected(std::string(integration_detail::program_missing));
    auto job = [state, client, program = std::move(*program)]() -> CommandAnswer {
        auto installed = brund::mcp::mcp_install(state->env, client, program);
        if (!installed) return std::unexpected(integration_detail::setup_error(installed.error()).message());
        return null_answer();
    };
    co_return co_await integration_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> uninstall_mcp(CommandCall call) {
    const auto client = integration_detail::ai_client(call.arg<McpClient>("client"));
    const std::shared_ptr<AppState> state = call.app.state;
    if (auto refused = refuse_in_test_build(*state, side_effect::mcp_client_configuration))
        co_return std::unexpected(std::move(*refused));
    // Removal needs only the client, so it also works when the server program is gone.
    auto job = [state, client]() -> CommandAnswer {
        auto removed = brund::mcp::mcp_uninstall(state->env, client);
        if (!removed) return std::unexpected(integration_detail::setup_error(removed.error()).message());
        return null_answer();
    };
    co_return co_await integration_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> suite_status(CommandCall call) {
    // The job holds a copy of the app handle, as it runs apart from this call.
    auto job = [app = call.app] { return write_suite_status(suite_status_blocking(app)); };
    co_return co_await integration_detail::answer_blocking(std::move(job));
}

brund::Task<CommandAnswer> request_calendar_access(CommandCall) {
    co_return bool_answer(false);
}

}  // namespace norv::commands
