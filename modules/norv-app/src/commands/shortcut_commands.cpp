// Opens the desktop's own dialog for the shortcuts bound through the
// GlobalShortcuts portal, on the session the shortcut service keeps open.
// Nothing of norv changes: the desktop reports new keys on the session.
#include <fmt/format.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "brund-desktop/global_shortcuts.h"
#include "command_call.h"
#include "norv-app/shell/portal_shortcut_service.h"
#include "norv-app/shell/shortcut_apply.h"
#include "norv-app/shell/task_panel_shortcut.h"
#include "norv-app/state/app_state.h"

namespace norv {
namespace commands {

namespace {

constexpr std::chrono::seconds shortcut_wait{2};
constexpr std::string_view no_portal_session = "no shortcuts are bound through the system portal";

// The token, or none when the main thread does not answer in time.
std::optional<std::string> wait_for_token(std::future<std::optional<std::string>> token) {
    if (!token.valid() || token.wait_for(shortcut_wait) != std::future_status::ready) return std::nullopt;
    try {
        return token.get();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Under the slot's lock: a connection the portal has not left, with a session.
const brund::desktop::GlobalShortcutsClient* usable_session(const PortalShortcutSlot& slot) {
    if (!slot.connection || connection_is_lost(*slot.connection) || !slot.connection->client.session)
        return nullptr;
    return &slot.connection->client;
}

}  // namespace

brund::Task<CommandAnswer> configure_system_shortcuts(CommandCall call) {
    const std::shared_ptr<AppState> state = call.app.state;
    const AppServicesHost* host = call.app.services ? &call.app.services->host : nullptr;

    std::optional<std::string> token;
    if (host && host->activation_token) {
        auto asking = [ask = host->activation_token] { return wait_for_token(ask()); };
        auto asked = co_await brund::spawn_blocking(std::move(asking));
        if (asked) token = std::move(*asked);
    }

    // The slot the shortcut service binds on.
    const std::shared_ptr<const ShortcutApplyHost> shortcuts = installed_shortcut_apply_host(state);
    PortalShortcutSlot& slot = *shortcuts->slot;
    std::expected<std::string, std::string> done = std::unexpected(std::string(no_portal_session));
    auto locking = slot.lock.lock();
    auto guard = co_await brund::within(shortcut_wait, std::move(locking));
    if (!guard) {
        done = std::unexpected(std::string("the system is still confirming the shortcuts"));
    } else if (const auto* client = usable_session(slot)) {
        // Held until the portal's reply is in, so that no re-bind or close
        // of the session runs in between.
        auto configured = co_await brund::desktop::configure_shortcuts(*client, "", token);
        if (!configured)
            done = std::unexpected(configured.error().message());
        else
            done = *client->session;
    }
    if (!done) {
        state->log_warn("configure system shortcuts: " + done.error());
        co_return std::unexpected(std::move(done.error()));
    }
    state->log_info(fmt::format("GlobalShortcuts: ConfigureShortcuts on {} (activation token: {})", *done,
                                token ? "yes" : "no"));
    co_return null_answer();
}

CommandAnswer retry_quick_note_shortcut(CommandCall& call) {
    shortcuts_apply(call.state, installed_shortcut_apply_host(call.state));
    return null_answer();
}

CommandAnswer task_panel_shortcut_state(CommandCall&) {
    return write_task_panel_shortcut_state(
        task_panel_shortcut_slots().state().value_or(TaskPanelShortcutState{}));
}

}  // namespace commands
}  // namespace norv
