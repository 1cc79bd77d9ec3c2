// Opens the desktop's own dialog for the shortcuts bound through the
// GlobalShortcuts portal, on the session the shortcut service keeps open.
// Nothing of norv changes: the desktop reports new keys on the session.
#include <fmt/format.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "command_call.h"
#include "norv-app/shell/shortcut_apply.h"
#include "norv-app/shell/shortcut_portal.h"
#include "norv-app/shell/task_panel_shortcut.h"
#include "norv-app/state/app_state.h"

namespace norv {

std::string GlobalShortcutsError::message() const {
    switch (kind) {
        case Kind::NotAvailable:
            return "GlobalShortcuts portal not available";
        case Kind::UnsupportedVersion:
            return fmt::format("the GlobalShortcuts portal (version {}) does not offer this call", version);
        case Kind::NotAllowed:
            return "not allowed by the portal: " + text;
        case Kind::DBus:
            return "D-Bus: " + text;
    }
    return text;
}

namespace commands {

namespace {

constexpr std::chrono::seconds shortcut_wait{2};
constexpr std::uint32_t configure_shortcuts_version = 2;

// The token, or none when the main thread does not answer in time.
std::optional<std::string> wait_for_token(std::future<std::optional<std::string>> token) {
    if (!token.valid() || token.wait_for(shortcut_wait) != std::future_status::ready) return std::nullopt;
    try {
        return token.get();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct Configured {
    std::string handle;
};

// Steps under the slot's lock: a usable session with a handle, a version
// that offers the call, and the call itself.
std::expected<Configured, std::string> configure_on(OpenPortalSession& session,
                                                    const std::optional<std::string>& token) {
    if (!session.usable || !session.handle || !session.connection)
        return std::unexpected(std::string("no shortcuts are bound through the system portal"));
    auto version = session.connection->global_shortcuts_version();
    if (!version) return std::unexpected(version.error().message());
    if (*version < configure_shortcuts_version)
        return std::unexpected(
            GlobalShortcutsError{GlobalShortcutsError::Kind::UnsupportedVersion, "", *version}.message());
    auto called = session.connection->configure_shortcuts(*session.handle, "", token);
    if (!called) return std::unexpected(called.error().message());
    return Configured{*session.handle};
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

    std::shared_ptr<PortalSessionSlot> slot = host ? host->portal_session : nullptr;
    std::expected<Configured, std::string> done =
        std::unexpected(std::string("no shortcuts are bound through the system portal"));
    if (slot) {
        auto locking = slot->lock.lock();
        auto guard = co_await brund::within(shortcut_wait, std::move(locking));
        if (!guard) {
            done = std::unexpected(std::string("the system is still confirming the shortcuts"));
        } else if (slot->session) {
            // Held until the portal's reply is in, so that no re-bind or
            // close of the session runs in between.
            auto configuring = [&slot, &token] { return configure_on(*slot->session, token); };
            auto configured = co_await brund::spawn_blocking(std::move(configuring));
            if (!configured)
                done = std::unexpected(configured.error().description());
            else
                done = std::move(*configured);
        }
    }
    if (!done) {
        state->log_warn("configure system shortcuts: " + done.error());
        co_return std::unexpected(std::move(done.error()));
    }
    state->log_info(fmt::format("GlobalShortcuts: ConfigureShortcuts on {} (activation token: {})",
                                done->handle, token ? "yes" : "no"));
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
