/*
 * Answers whether a tray host is present by asking the session bus with blocking calls.
 * tray_host_present opens a connection, queries the watcher through it and closes it again. Bus
 * failures along the way count as no host.
 */
#include "brund-desktop/session_bus.h"

#include "glib_support.h"

namespace brund::desktop {

using detail::take_error;

// On success the caller owns the connection and has to close and unreference it, as
// tray_host_present does. The address in the given environment goes before the one GIO finds for
// itself.
std::expected<GDBusConnection*, std::string> session_bus_connect(const brund::Env& env) {
    std::string address;
    if (const auto given = env.non_empty("DBUS_SESSION_BUS_ADDRESS")) {
        address = *given;
    } else {
        GError* error = nullptr;
        gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!found) return std::unexpected(take_error(error));
        address = found;
        g_free(found);
    }
    GError* error = nullptr;
    // The message bus flag makes GIO send the initial Hello, without which the bus accepts no
    // other calls.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) return std::unexpected(take_error(error));
    // With exit-on-close set, losing the bus would end the process.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
// Applies to each call, so the two queries together can block for about ten seconds.
constexpr int call_timeout_ms = 5000;

}  // namespace

// Asks for the name's owner first, because a call to an unowned name could make the bus start a
// service.
bool is_sni_host_registered(GDBusConnection* connection) {
    GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", watcher_name), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
    if (!owned) return false;
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (!has_owner) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, watcher_name, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A property of another type counts as not registered, and the type test keeps
    // g_variant_get_boolean from being called on it.
    const bool registered =
        value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

bool tray_host_present(const brund::Env& env) {
    auto connection = session_bus_connect(env);
    if (!connection) return false;
    const bool present = is_sni_host_registered(*connection);
    g_dbus_connection_close_sync(*connection, nullptr, nullptr);
    g_object_unref(*connection);
    return present;
}

}  // namespace brund::desktop
