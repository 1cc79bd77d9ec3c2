// A connection of its own to the session bus of an Env, and the question
// whether a tray host is there to show items.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <string>

#include "brund-support/env.h"

namespace brund::desktop {

// A new, private connection (one reference, the caller's) to the bus named by
// DBUS_SESSION_BUS_ADDRESS of `env`, else the session's; a bus that goes away
// closes it without ending the process. The library's text on failure.
std::expected<GDBusConnection*, std::string> session_bus_connect(const brund::Env& env);

// A StatusNotifierWatcher owns its name and reports a registered host; any
// error or a property that is no boolean counts as no host. Blocks for the
// two calls.
bool is_sni_host_registered(GDBusConnection* connection);

// The same on a connection of its own, closed again; false without a bus.
bool tray_host_present(const brund::Env& env);

}  // namespace brund::desktop
