/*
 * Tells the desktop portal which application id belongs to a bus connection and turns the reply
 * into a RegistryOutcome. A malformed id is rejected locally, and a bus error goes through
 * registry_error_outcome. A refusal is logged with a hint about the desktop file, and the outcome
 * is returned to the caller.
 */
#include "brund-desktop/portal_registry.h"

#include <fmt/format.h>

#include "glib_support.h"

namespace brund::desktop {

// Classification needs a D-Bus error name; an error without one becomes Rejected with its own
// text.
RegistryOutcome registry_error_outcome(const DBusError& error) {
    if (!error.name.empty()) return classify_registry_error(error.name, error.message);
    return {RegistryOutcome::Kind::Rejected, error.text()};
}

// The bus is held by reference across the await, so it must outlive the task; the id is a copy
// owned by the coroutine.
Task<RegistryOutcome> register_app_id(PortalBus& bus, std::string app_id, brund::Env env) {
    RegistryOutcome outcome;
    if (!is_valid_app_id(app_id)) {
        outcome = {RegistryOutcome::Kind::Rejected,
                   fmt::format("'{}' is not a valid application id", app_id)};
        detail::log(env, LogLevel::Warn, fmt::format("portal registry: {}", outcome.debug()));
        co_return outcome;
    }
    auto reply =
        co_await bus.call(std::string(portal_destination), std::string(portal_object),
                          "org.freedesktop.host.portal.Registry", "Register",
                          VariantRef(g_variant_new("(s@a{sv})", app_id.c_str(),
                                                   g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0))));
    outcome = reply ? RegistryOutcome{} : registry_error_outcome(reply.error());
    if (outcome.kind == RegistryOutcome::Kind::Rejected) {
        // This search only enriches the warning and leaves the outcome as it is.
        auto found = find_desktop_file_in(app_id, application_dirs(env));
        std::string detail_text =
            found
                ? fmt::format("{} exists here; the portal service may not see it", found->string())
                : fmt::format("no {}.desktop in the XDG data dirs — install it or launch through it", app_id);
        detail::log(
            env, LogLevel::Warn,
            fmt::format("portal registry refused app id {}: {} ({})", app_id, outcome.text, detail_text));
    } else {
        detail::log(env, LogLevel::Debug, fmt::format("portal registry: {} → {}", app_id, outcome.debug()));
    }
    co_return outcome;
}

}  // namespace brund::desktop
