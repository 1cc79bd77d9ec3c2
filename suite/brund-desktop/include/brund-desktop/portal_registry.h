// Registering the program's application id with the host portal registry on
// the connection a portal client then uses.
#pragma once

#include <string>
#include <string_view>

#include "brund-desktop/portal_bus.h"
#include "brund-desktop/portal_values.h"
#include "brund-support/env.h"

namespace brund::desktop {

RegistryOutcome registry_error_outcome(const DBusError& error);

// Never fails: every answer becomes an outcome and a log line.
Task<RegistryOutcome> register_app_id(PortalBus& bus, std::string app_id, brund::Env env);

}  // namespace brund::desktop
